import QtQuick

// The settings title with the close button.
Item {
    id: header

    signal closeRequested()

    implicitHeight: Math.max(title.implicitHeight, Theme.settingsCloseSize)

    Text {
        id: title
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        text: qsTr("Settings")
        color: Theme.textPrimary
        font: Theme.font13Semibold
    }
    GoldenGlowButton {
        objectName: "settingsCloseButton"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        Accessible.name: qsTr("Close")
        onClicked: header.closeRequested()
        contentItem: Rectangle {
            implicitWidth: Theme.settingsCloseSize
            implicitHeight: Theme.settingsCloseSize
            radius: Theme.smallRadius
            color: Theme.rowBackground
            border.width: Theme.settingsCloseBorder
            border.color: Theme.panelBorder
            IconView {
                anchors.centerIn: parent
                symbol: "window-close"
                size: Theme.settingsSmallIconSize
                color: Theme.textPrimary
            }
        }
    }
}
