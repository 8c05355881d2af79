import QtQuick

// A filled capsule with a row of content, for the control bar's main actions.
GoldenGlowCapsuleButton {
    id: button

    default property alias content: row.data
    property color fill: Theme.primaryBlue
    property real capsuleHeight: Theme.capsuleButtonHeight
    property real rowSpacing: Theme.spacing4

    contentItem: Item {
        implicitWidth: row.implicitWidth + 2 * Theme.capsulePadding
        implicitHeight: button.capsuleHeight
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: button.fill
        }
        Row {
            id: row
            anchors.centerIn: parent
            spacing: button.rowSpacing
        }
    }
}
