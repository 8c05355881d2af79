import QtQuick

// A hotkey and what it does.
Item {
    id: row

    property string label
    property string shortcut

    implicitHeight: Math.max(labelText.implicitHeight, chip.implicitHeight)

    Text {
        id: labelText
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        text: row.label
        color: Theme.textSecondary
        font: Theme.font12Regular
    }
    Rectangle {
        id: chip
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: shortcutText.implicitWidth + 2 * Theme.spacing4
        implicitHeight: shortcutText.implicitHeight + 2 * Theme.spacing2
        radius: Theme.smallRadius
        color: Theme.rowBackground
        Text {
            id: shortcutText
            objectName: "shortcutText"
            anchors.centerIn: parent
            text: row.shortcut
            color: Theme.textPrimary
            font: Theme.font11Semibold
        }
    }
}
