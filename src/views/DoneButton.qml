import QtQuick

// Ends the session.
GoldenGlowButton {
    id: button

    Accessible.name: "Done"
    contentItem: Item {
        implicitWidth: label.implicitWidth + 2 * Theme.donePadding
        implicitHeight: Theme.smallCapsuleHeight
        Rectangle {
            anchors.fill: parent
            radius: Theme.smallRadius
            color: Theme.controlFill
        }
        Text {
            id: label
            anchors.centerIn: parent
            text: "Done"
            color: Theme.white
            font.family: Theme.fontFamily
            font.pixelSize: Theme.doneLabelSize
            font.weight: Font.DemiBold
        }
    }
}
