import QtQuick
import Velnor.Views
import Velnor.Windows

// The code of an answer, in a monospaced font on a dark block. Its text can be selected with the mouse, and
// the copy button puts the selection (or, with none, all of the code) on the clipboard.
Rectangle {
    id: block

    property string code

    implicitHeight: edit.implicitHeight + 2 * Theme.spacing12
    radius: Theme.spacing6
    color: Theme.codeBackground
    border.width: Theme.panelBorderWidth
    border.color: Theme.panelBorder
    clip: true
    ClickThrough.region: ClickThrough.Interactive

    TextEdit {
        id: edit
        objectName: "codeText"
        anchors.fill: parent
        anchors.margins: Theme.spacing12
        text: block.code
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        color: Theme.codeText
        selectionColor: Theme.primaryBlue
        font.family: Theme.monoFamily
        font.pixelSize: Theme.codeTextSize
        Accessible.role: Accessible.EditableText
        Accessible.name: qsTr("Code")
    }

    // After a copy the button says so for a moment: a check mark and "Copied".
    property bool justCopied: false
    onCodeChanged: justCopied = false
    Timer {
        id: copiedFor
        interval: Theme.copiedMilliseconds
        onTriggered: block.justCopied = false
    }

    Row {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: Theme.spacing4
        spacing: Theme.spacing4

        Text {
            objectName: "copiedLabel"
            anchors.verticalCenter: parent.verticalCenter
            visible: block.justCopied
            text: qsTr("Copied")
            color: Theme.textSecondary
            font: Theme.font11Semibold
        }
        GoldenGlowButton {
            objectName: "copyCodeButton"
            Accessible.name: block.justCopied ? qsTr("Copied") : qsTr("Copy Code")
            onClicked: {
                Clipboard.setText(edit.selectedText.length > 0 ? edit.selectedText : block.code)
                block.justCopied = true
                copiedFor.restart()
            }
            contentItem: IconView {
                objectName: "copyCodeIcon"
                symbol: block.justCopied ? "object-select" : "edit-copy"
                size: Theme.barIconSize
                color: block.justCopied ? Theme.textPrimary : Theme.textSecondary
            }
        }
    }
}
