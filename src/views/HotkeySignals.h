// The process's hotkey notifications, known to QML as the singleton HotkeySignals: the workspace listens
// there for the four named signals that the hotkeys post.
#pragma once

#include "windows/HotkeyNotifications.h"

#include <QJSEngine>
#include <QtQml/qqml.h>

namespace velnor {

struct HotkeySignalsForeign {
    Q_GADGET
    QML_FOREIGN(velnor::HotkeyNotifications)
    QML_NAMED_ELEMENT(HotkeySignals)
    QML_SINGLETON

public:
    // Every engine gets the one process-wide notifier; it belongs to the process, never to an engine.
    static HotkeyNotifications* create(QQmlEngine*, QJSEngine*)
    {
        HotkeyNotifications* notifications = &HotkeyNotifications::instance();
        QJSEngine::setObjectOwnership(notifications, QJSEngine::CppOwnership);
        return notifications;
    }
};

} // namespace velnor
