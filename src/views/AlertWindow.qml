import QtQuick
import QtQuick.Window
import Velnor.Views

// A session alert in a small window of its own (the bar is too small to hold one): the title, the message
// and "OK", in the panels' dark look. It opens beside the window it belongs to (below the control bar, or
// above it where the screen has no room below), never over it. Closing it in any way dismisses the alert.
Window {
    id: dialog

    // The alert on show (title, message), or null.
    property var alert: null
    readonly property bool hasAlert: alert !== null && alert !== undefined

    signal dismissed()

    // The window follows the alert: dismissing clears it, and that hides the window.
    function dismiss() {
        if (hasAlert)
            dismissed()
    }

    title: hasAlert ? ViewRules.shownText(alert.title) : ""
    visible: hasAlert
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    modality: Qt.NonModal
    color: Theme.dialogBackground
    width: Theme.alertWidth
    height: Math.max(Theme.alertMinimumHeight, column.implicitHeight + 2 * Theme.spacing16)
    onClosing: close => {
        close.accepted = false
        dismiss()
    }
    onVisibleChanged: if (visible) place()
    onHeightChanged: if (visible) place()

    function place() {
        const at = ViewRules.dialogPosition(dialog.transientParent, Qt.size(dialog.width, dialog.height))
        dialog.x = at.x
        dialog.y = at.y
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.clear
        border.width: 1
        border.color: Theme.panelBorder
    }

    Column {
        id: column
        anchors.fill: parent
        anchors.margins: Theme.spacing16
        spacing: Theme.spacing12

        Text {
            objectName: "alertTitle"
            width: parent.width
            text: dialog.hasAlert ? ViewRules.shownText(dialog.alert.title) : ""
            color: Theme.textPrimary
            font: Theme.font13Semibold
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "alertMessage"
            width: parent.width
            text: dialog.hasAlert ? ViewRules.shownText(dialog.alert.message) : ""
            color: Theme.textSecondary
            font: Theme.font12Regular
            wrapMode: Text.Wrap
        }
        DialogButton {
            objectName: "alertOK"
            anchors.right: parent.right
            text: qsTr("OK")
            isDefault: true
            onClicked: dialog.dismiss()
        }
    }
}
