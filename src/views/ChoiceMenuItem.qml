import QtQuick
import QtQuick.Controls.Basic
import Velnor.Views

// One choice of a ChoiceMenu, with a check mark when it is the current one. The menu hands it the names and
// the current value as it is made, and hears its choice.
MenuItem {
    id: choice
    required property int index
    required property string modelData
    // The text shown for each choice, by index, and the value chosen now.
    property var names: []
    property string current
    signal chosen(string value)
    objectName: "choice_" + modelData
    text: names[index] ?? modelData
    checkable: true
    checked: ViewRules.sameChoice(modelData, current)
    implicitHeight: Theme.menuItemHeight
    leftPadding: Theme.spacing8 + Theme.menuCheckSize + Theme.spacing6
    rightPadding: Theme.spacing8
    Accessible.role: Accessible.MenuItem
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onPressAction: if (enabled) clicked()
    onTriggered: chosen(modelData)
    indicator: IconView {
        x: Theme.spacing8
        anchors.verticalCenter: parent.verticalCenter
        visible: choice.checked
        symbol: "object-select"
        size: Theme.menuCheckSize
        color: Theme.textPrimary
    }
    contentItem: Text {
        objectName: "choiceText"
        text: choice.text
        color: Theme.textPrimary
        font: choice.checked ? Theme.font12Semibold : Theme.font12Regular
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        color: choice.highlighted ? Theme.menuHighlight : Theme.clear
        radius: Theme.spacing4
    }
}
