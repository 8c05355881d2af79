/*
 * Forwards the process-wide hotkey notifications through an object of its own. Each of the four
 * signals is connected signal to signal, so listeners on this object hear every hotkey.
 */
#include "views/HotkeySignals.h"

#include "windows/HotkeyNotifications.h"

namespace velnor {

HotkeySignals::HotkeySignals(QObject* parent)
    : QObject(parent)
{
    // Because this object is the receiver, the connections end when it is destroyed.
    HotkeyNotifications& n = HotkeyNotifications::instance();
    connect(&n, &HotkeyNotifications::toggleTranscript, this, &HotkeySignals::toggleTranscript);
    connect(&n, &HotkeyNotifications::toggleQA, this, &HotkeySignals::toggleQA);
    connect(&n, &HotkeyNotifications::selectPreviousQuestion, this, &HotkeySignals::selectPreviousQuestion);
    connect(&n, &HotkeyNotifications::selectNextQuestion, this, &HotkeySignals::selectNextQuestion);
}

} // namespace velnor
