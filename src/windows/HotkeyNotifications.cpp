/*
 * A single process-wide instance, created on first use and never deleted, turns a notification
 * name into one of four signals; post reports whether it knew the name.
 */
#include "windows/HotkeyNotifications.h"

namespace velnor {

HotkeyNotifications& HotkeyNotifications::instance()
{
    static HotkeyNotifications* notifications = new HotkeyNotifications;
    return *notifications;
}

bool HotkeyNotifications::post(QStringView name)
{
    if (name == u"toggleTranscript")
        Q_EMIT toggleTranscript();
    else if (name == u"toggleQA")
        Q_EMIT toggleQA();
    else if (name == u"selectPreviousQuestion")
        Q_EMIT selectPreviousQuestion();
    else if (name == u"selectNextQuestion")
        Q_EMIT selectNextQuestion();
    else
        return false;
    return true;
}

} // namespace velnor
