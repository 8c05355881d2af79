import QtQuick

// One key of a hotkey, as a small rounded cap; a long name widens the cap.
Rectangle {
    id: cap

    required property string text

    implicitWidth: Math.max(Theme.keyCapSize, label.implicitWidth + 2 * Theme.keyCapTextPadding)
    implicitHeight: Theme.keyCapSize
    radius: Theme.smallRadius
    color: Theme.chipBackground
    Accessible.ignored: true

    Text {
        id: label
        anchors.centerIn: parent
        text: cap.text
        color: Theme.white
        font.family: Theme.fontFamily
        font.pixelSize: Theme.keyCapTextSize
        font.weight: Font.DemiBold
    }
}
