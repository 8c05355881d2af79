import QtQuick
import QtQml.Models
import QtQuick.Controls.Basic
import Velnor.Views

// A borderless menu button: the current choice's name with a chevron; the menu lists every choice with a
// check mark on the current one (case does not matter).
Item {
    id: menuButton

    // What is chosen here ("Meeting Language"): the menu's accessible name, its current choice the value.
    property string title
    // The values offered, in order, and the text shown for each (the values themselves unless given).
    property var choices: []
    property var choiceNames: choices
    property string current
    // The text shown for the current value.
    property string currentText: current

    signal chosen(string value)

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: title
    Accessible.description: currentText
    Accessible.onPressAction: menu.open()

    Row {
        id: label
        spacing: Theme.spacing4
        Text {
            objectName: "menuCurrent"
            anchors.verticalCenter: parent.verticalCenter
            text: menuButton.currentText
            color: Theme.textPrimary
            font: Theme.font12Regular
        }
        IconView {
            anchors.verticalCenter: parent.verticalCenter
            icon: AppIcon.ChevronRight
            size: Theme.settingsChevronSize
            color: Theme.textHint
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: menu.open()
    }

    Menu {
        id: menu
        objectName: "choiceMenu"
        y: menuButton.height
        // A long list scrolls inside the panel.
        height: Math.min(implicitHeight, (menuButton.Window.height > 0 ? menuButton.Window.height : implicitHeight)
                                         - Theme.spacing16)

        Instantiator {
            model: menuButton.choices
            // A delegate is a component of its own; this Qt's QML tooling does not see the menu's ids from
            // inside it (the engine does).
            // qmllint disable unqualified
            delegate: MenuItem {
                required property int index
                required property string modelData
                objectName: "choice_" + modelData
                text: menuButton.choiceNames[index] ?? modelData
                checkable: true
                checked: ViewRules.sameChoice(modelData, menuButton.current)
                Accessible.role: Accessible.MenuItem
                Accessible.name: text
                Accessible.checkable: true
                Accessible.checked: checked
                Accessible.onPressAction: if (enabled) clicked()
                onTriggered: menuButton.chosen(modelData)
            }
            // qmllint enable unqualified
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }
}
