import QtQuick
import QtQuick.Templates as T

// One workspace tab: its title and a badge with its hotkey; bright when its pane shows. It shows or hides its
// pane rather than switching between panes, so it does not check itself; assistive technology reads the shown
// pane's tab as selected.
T.TabButton {
    id: tab

    property string title
    property string shortcut
    property bool isActive
    readonly property color textColor: isActive ? Theme.white : Theme.textSecondary

    checkable: false
    autoExclusive: false
    Accessible.name: title
    Accessible.role: Accessible.PageTab
    Accessible.selectable: true
    Accessible.selected: isActive
    Accessible.onPressAction: if (tab.enabled) tab.clicked()
    focusPolicy: Qt.NoFocus
    leftPadding: Theme.spacing12
    rightPadding: Theme.spacing12
    topPadding: Theme.spacing6
    bottomPadding: Theme.spacing6
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    background: Rectangle {
        radius: Theme.workspaceCornerRadius
        color: tab.isActive ? Theme.tabActiveFill : Theme.tabInactiveFill
        border.width: Theme.panelBorderWidth
        border.color: tab.isActive ? Theme.tabActiveBorder : Theme.tabInactiveBorder
    }
    contentItem: Row {
        spacing: Theme.spacing8

        Text {
            objectName: "tabTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: tab.title
            color: tab.textColor
            font.family: Theme.fontFamily
            font.pixelSize: Theme.tabTitleSize
            font.weight: tab.isActive ? Font.DemiBold : Font.Medium
        }
        Text {
            objectName: "tabShortcut"
            visible: tab.shortcut.length > 0
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: Theme.spacing6
            rightPadding: Theme.spacing6
            topPadding: Theme.spacing2
            bottomPadding: Theme.spacing2
            text: tab.shortcut
            color: tab.textColor
            font.family: Theme.fontFamily
            font.pixelSize: Theme.tabShortcutSize
            font.weight: Font.Bold

            // The badge behind the text.
            Rectangle {
                anchors.fill: parent
                z: -1
                radius: Theme.smallRadius
                color: Theme.chipBackground
            }
        }
    }
}
