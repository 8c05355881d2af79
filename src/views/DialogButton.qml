import QtQuick
import QtQuick.Templates as T

// A button of the app's small dialogs: a rounded pill, the main action filled in blue, the others grey.
T.Button {
    id: button

    property bool isDefault: false

    focusPolicy: Qt.NoFocus
    implicitWidth: Math.max(Theme.dialogButtonMinWidth, contentItem.implicitWidth + leftPadding + rightPadding)
    implicitHeight: Theme.dialogButtonHeight
    leftPadding: Theme.spacing12
    rightPadding: Theme.spacing12
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (button.enabled) button.clicked()

    contentItem: Text {
        text: button.text
        color: Theme.textPrimary
        font: Theme.font12Semibold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: height / 2
        color: button.isDefault ? Theme.primaryBlue : Theme.controlFill
        border.width: 1
        border.color: Theme.panelBorder
        opacity: button.down ? Theme.dialogButtonPressedOpacity : 1
    }
}
