import QtQuick

// A filled capsule around its content item, for the control bar's main actions.
GoldenGlowCapsuleButton {
    id: button

    property color fill: Theme.primaryBlue
    property real capsuleHeight: Theme.capsuleButtonHeight

    leftPadding: Theme.capsulePadding
    rightPadding: Theme.capsulePadding
    implicitHeight: capsuleHeight

    background: Rectangle {
        radius: height / 2
        color: button.fill
    }
}
