import QtQuick
import QtQuick.Window

// Asks before a sign-in link that Velnor did not ask for signs it in: names the account the link would
// sign in and the one signed in now. Closing it in any way is a no.
Window {
    id: dialog

    // The link waiting for an answer ({linkEmail, currentEmail}), or null.
    property var request: null
    readonly property bool hasRequest: request !== null && request !== undefined
    readonly property string linkEmail: hasRequest && request.linkEmail ? request.linkEmail : ""
    readonly property string currentEmail: hasRequest && request.currentEmail ? request.currentEmail : ""

    signal confirmed()
    signal declined()

    function decline() {
        if (hasRequest)
            declined()
    }

    title: currentEmail.length > 0 ? qsTr("Switch Account?") : qsTr("Sign In?")
    visible: hasRequest
    flags: Qt.Dialog | Qt.WindowStaysOnTopHint
    modality: Qt.NonModal
    color: Theme.dialogBackground
    width: Theme.alertWidth
    height: Math.max(Theme.alertMinimumHeight, column.implicitHeight + 2 * Theme.spacing16)
    onClosing: close => {
        close.accepted = false
        decline()
    }

    Column {
        id: column
        anchors.fill: parent
        anchors.margins: Theme.spacing16
        spacing: Theme.spacing12

        Text {
            objectName: "switchTitle"
            width: parent.width
            text: dialog.title
            color: Theme.textPrimary
            font: Theme.font13Semibold
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "switchMessage"
            width: parent.width
            text: qsTr("A sign-in link that Velnor did not ask for wants to sign in as %1. %2 Use it only if you "
                       + "opened this link yourself.")
                  .arg(dialog.linkEmail.length > 0 ? dialog.linkEmail : qsTr("an account it does not name"))
                  .arg(dialog.currentEmail.length > 0 ? qsTr("Signed in now: %1.").arg(dialog.currentEmail)
                                                      : qsTr("Nobody is signed in now."))
            color: Theme.textSecondary
            font: Theme.font12Regular
            wrapMode: Text.Wrap
        }
        Row {
            anchors.right: parent.right
            spacing: Theme.spacing8

            DialogButton {
                objectName: "switchCancel"
                text: qsTr("Cancel")
                onClicked: dialog.decline()
            }
            DialogButton {
                objectName: "switchConfirm"
                text: dialog.currentEmail.length > 0 ? qsTr("Switch Account") : qsTr("Sign In")
                isDefault: true
                onClicked: dialog.confirmed()
            }
        }
    }
}
