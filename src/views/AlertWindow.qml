import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic

// A session alert in a small dialog window of its own (the bar is too small to hold one): the title, the
// message and "OK". Closing it in any way dismisses the alert.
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

    title: hasAlert ? alert.title : ""
    visible: hasAlert
    flags: Qt.Dialog | Qt.WindowStaysOnTopHint
    modality: Qt.NonModal
    color: Theme.codeBackground
    width: Theme.alertWidth
    height: Math.max(Theme.alertMinimumHeight, column.implicitHeight + 2 * Theme.spacing16)
    onClosing: close => {
        close.accepted = false
        dismiss()
    }

    Column {
        id: column
        anchors.fill: parent
        anchors.margins: Theme.spacing16
        spacing: Theme.spacing12

        Text {
            objectName: "alertTitle"
            width: parent.width
            text: dialog.hasAlert ? dialog.alert.title : ""
            color: Theme.textPrimary
            font: Theme.font13Semibold
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "alertMessage"
            width: parent.width
            text: dialog.hasAlert ? dialog.alert.message : ""
            color: Theme.textSecondary
            font: Theme.font12Regular
            wrapMode: Text.Wrap
        }
        Button {
            objectName: "alertOK"
            anchors.right: parent.right
            text: "OK"
            Accessible.role: Accessible.Button
            Accessible.name: "OK"
            Accessible.onPressAction: if (enabled) clicked()
            onClicked: dialog.dismiss()
        }
    }
}
