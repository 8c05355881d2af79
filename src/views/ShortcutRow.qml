import QtQuick
import Velnor.Views

// A hotkey and what it does. Clicking the chord records a new one (Esc cancels, Backspace clears); the reset
// mark (↺, "Reset" to assistive technology) brings the default back; a note under the row says why a chord was refused, or that another program
// holds it.
Item {
    id: row

    property string label
    property string shortcut
    // The chord in words, for assistive technology.
    property string spokenShortcut: shortcut
    property string note
    property bool recording
    property bool isDefault: true
    // The hotkey table the row's actions change.
    property HotkeyBindings hotkeys

    signal recordRequested()
    signal resetRequested()

    implicitHeight: line.height + (noteText.visible ? noteText.implicitHeight + Theme.spacing2 : 0)

    Item {
        id: line
        width: parent.width
        height: Math.max(labelText.implicitHeight, chip.implicitHeight)

        Text {
            id: labelText
            anchors.left: parent.left
            anchors.right: resetButton.visible ? resetButton.left : chip.left
            anchors.rightMargin: Theme.spacing4
            anchors.verticalCenter: parent.verticalCenter
            text: row.label
            color: Theme.textSecondary
            font: Theme.font12Regular
            elide: Text.ElideRight
        }
        GoldenGlowButton {
            id: resetButton
            objectName: "resetShortcut"
            visible: !row.isDefault && !row.recording
            anchors.right: chip.left
            anchors.rightMargin: Theme.spacing6
            anchors.verticalCenter: parent.verticalCenter
            Accessible.name: qsTr("Reset %1").arg(row.label)
            onClicked: row.resetRequested()
            contentItem: Text {
                text: "↺"
                color: Theme.textSecondary
                font: Theme.font12Semibold
            }
        }
        GoldenGlowButton {
            id: chip
            objectName: "shortcutChip"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            Accessible.name: qsTr("%1: %2").arg(row.label).arg(row.recording ? qsTr("press the new keys") : row.spokenShortcut)
            Accessible.description: qsTr("Press to record a new shortcut")
            onClicked: row.recordRequested()
            background: Rectangle {
                radius: Theme.smallRadius
                color: Theme.rowBackground
                border.width: row.recording ? Theme.panelBorderWidth : 0
                border.color: Theme.gold
            }
            leftPadding: Theme.spacing4
            rightPadding: Theme.spacing4
            topPadding: Theme.spacing2
            bottomPadding: Theme.spacing2
            contentItem: Text {
                objectName: "shortcutText"
                text: row.recording ? qsTr("Press keys…") : row.shortcut
                color: row.recording ? Theme.gold : Theme.textPrimary
                font: Theme.font11Semibold
            }
        }
    }
    Text {
        id: noteText
        objectName: "shortcutNote"
        anchors.top: line.bottom
        anchors.topMargin: Theme.spacing2
        width: parent.width
        visible: row.note.length > 0
        text: row.note
        color: row.recording ? Theme.textHint : Theme.orange
        font: Theme.font11Regular
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignRight
    }
}
