import QtQuick

// The badge that names the two question-stepping hotkeys, as the hotkey table has them; it shows nothing
// when neither has a chord.
Rectangle {
    id: hint

    property string previousKeys
    property string nextKeys

    visible: previousKeys.length > 0 || nextKeys.length > 0
    implicitWidth: row.implicitWidth + 2 * Theme.spacing6
    implicitHeight: row.implicitHeight + 2 * Theme.spacing3
    radius: Theme.spacing6
    color: Theme.hintBackground
    border.width: Theme.hintBorderWidth
    border.color: Theme.panelBorder
    Accessible.name: "Previous question " + (previousKeys || "none") + ", next question " + (nextKeys || "none")

    Row {
        id: row
        anchors.centerIn: parent
        spacing: Theme.spacing4
        Repeater {
            model: [hint.previousKeys, hint.nextKeys]
            delegate: Text {
                required property string modelData
                visible: modelData.length > 0
                text: modelData
                color: Theme.textSecondary
                font.family: Theme.monoFamily
                font.pixelSize: Theme.hintTextSize
                font.weight: Font.DemiBold
            }
        }
    }
}
