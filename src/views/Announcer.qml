import QtQuick

// Tells assistive technology something new without taking focus: a notification that shows anew for each
// text, which screen readers speak when it appears, as they do a desktop notification. Nothing is drawn.
Item {
    id: announcer

    // The last text told.
    property string text

    function announce(message) {
        if (message.length === 0)
            return
        visible = false
        text = message
        visible = true
    }

    width: 0
    height: 0
    visible: false
    Accessible.role: Accessible.Notification
    Accessible.name: text
}
