import QtQuick

// The badge that names the two question-stepping hotkeys.
Rectangle {
    implicitWidth: row.implicitWidth + 2 * Theme.spacing6
    implicitHeight: row.implicitHeight + 2 * Theme.spacing3
    radius: Theme.spacing6
    color: Theme.hintBackground
    border.width: Theme.hintBorderWidth
    border.color: Theme.panelBorder
    Accessible.name: "Previous question Alt+Up, next question Alt+Down"

    Row {
        id: row
        anchors.centerIn: parent
        spacing: Theme.spacing4
        Repeater {
            model: ["Alt ↑", "Alt ↓"]
            delegate: Text {
                required property string modelData
                text: modelData
                color: Theme.textSecondary
                font.family: Theme.monoFamily
                font.pixelSize: Theme.hintTextSize
                font.weight: Font.DemiBold
            }
        }
    }
}
