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
        // The menu stays inside its window: it moves up where there is no room below the button, and a
        // list longer than the window scrolls.
        margins: Theme.menuMargin
        height: Math.min(implicitHeight, (menuButton.Window.height > 0 ? menuButton.Window.height : implicitHeight)
                                         - 2 * Theme.menuMargin)
        topPadding: Theme.spacing4
        bottomPadding: Theme.spacing4
        background: Rectangle {
            objectName: "choiceMenuBackground"
            implicitWidth: Theme.menuWidth
            color: Theme.menuBackground
            radius: Theme.menuRadius
            border.width: 1
            border.color: Theme.panelBorder
        }
        contentItem: ListView {
            implicitHeight: contentHeight
            model: menu.contentModel
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            currentIndex: menu.currentIndex
            ScrollIndicator.vertical: ScrollIndicator {}
        }

        Instantiator {
            model: menuButton.choices
            // A delegate is a component of its own; this Qt's QML tooling does not see the menu's ids from
            // inside it (the engine does).
            // qmllint disable unqualified
            delegate: MenuItem {
                id: choice
                required property int index
                required property string modelData
                objectName: "choice_" + modelData
                text: menuButton.choiceNames[index] ?? modelData
                checkable: true
                checked: ViewRules.sameChoice(modelData, menuButton.current)
                implicitHeight: Theme.menuItemHeight
                leftPadding: Theme.spacing8 + Theme.menuCheckSize + Theme.spacing6
                rightPadding: Theme.spacing8
                Accessible.role: Accessible.MenuItem
                Accessible.name: text
                Accessible.checkable: true
                Accessible.checked: checked
                Accessible.onPressAction: if (enabled) clicked()
                onTriggered: menuButton.chosen(modelData)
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
            // qmllint enable unqualified
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }
}
