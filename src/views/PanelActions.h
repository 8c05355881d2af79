// What the panels ask of the application, as typed calls: a view calls an action's invokable, the
// application connects to its signal. One object per panel, made by whoever makes the panel.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace velnor {

// The control bar's requests.
class ControlBarActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made with the control bar")

public:
    using QObject::QObject;

    Q_INVOKABLE void login() { Q_EMIT loginRequested(); }
    Q_INVOKABLE void screenshot() { Q_EMIT screenshotRequested(); }
    Q_INVOKABLE void solve() { Q_EMIT solveRequested(); }
    Q_INVOKABLE void showHide() { Q_EMIT showHideRequested(); }
    Q_INVOKABLE void toggleSettings() { Q_EMIT settingsRequested(); }
    Q_INVOKABLE void close() { Q_EMIT closeRequested(); }
    // The one-time notice about what this desktop cannot do was read.
    Q_INVOKABLE void dismissDesktopNotice() { Q_EMIT desktopNoticeDismissed(); }

Q_SIGNALS:
    void loginRequested();
    void screenshotRequested();
    void solveRequested();
    void showHideRequested();
    void settingsRequested();
    void closeRequested();
    void desktopNoticeDismissed();
};

// The settings panel's requests.
class SettingsActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made with the settings panel")

public:
    using QObject::QObject;

    Q_INVOKABLE void close() { Q_EMIT closeRequested(); }
    Q_INVOKABLE void logout() { Q_EMIT logoutRequested(); }

Q_SIGNALS:
    void closeRequested();
    void logoutRequested();
};

} // namespace velnor
