// Process-wide named notifications that hotkeys post and the workspace observes.
#pragma once

#include <QObject>

namespace velnor {

class HotkeyNotifications : public QObject {
    Q_OBJECT

public:
    static HotkeyNotifications& instance();

    // Emits the signal of that name ("toggleTranscript", "toggleQA", "selectPreviousQuestion",
    // "selectNextQuestion"); false for any other name.
    bool post(QStringView name);

Q_SIGNALS:
    void toggleTranscript();
    void toggleQA();
    void selectPreviousQuestion();
    void selectNextQuestion();
};

} // namespace velnor
