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
            delegate: ChoiceMenuItem {}
            onObjectAdded: (index, object) => {
                const choice = object as ChoiceMenuItem
                choice.names = Qt.binding(() => menuButton.choiceNames)
                choice.current = Qt.binding(() => menuButton.current)
                choice.chosen.connect(menuButton.chosen)
                menu.insertItem(index, object)
            }
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }
}
