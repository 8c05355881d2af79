// The process's hotkey notifications for QML: the workspace listens here for its four named signals.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace velnor {

class HotkeySignals : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit HotkeySignals(QObject* parent = nullptr);

Q_SIGNALS:
    void toggleTranscript();
    void toggleQA();
    void selectPreviousQuestion();
    void selectNextQuestion();
};

} // namespace velnor
