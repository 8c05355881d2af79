import QtQuick

// Ends the session.
GoldenGlowButton {
    Accessible.name: qsTr("Done")
    leftPadding: Theme.donePadding
    rightPadding: Theme.donePadding
    implicitHeight: Theme.smallCapsuleHeight
    // The label centred on whole pixels.
    topPadding: Math.round((Theme.smallCapsuleHeight - implicitContentHeight) / 2)

    background: Rectangle {
        radius: Theme.smallRadius
        color: Theme.controlFill
    }
    contentItem: Text {
        text: qsTr("Done")
        color: Theme.white
        font.family: Theme.fontFamily
        font.pixelSize: Theme.doneLabelSize
        font.weight: Font.DemiBold
    }
}
