import QtQuick

// A settings row: the label on the left; on the right a custom control, or a value, with an optional
// chevron.
Item {
    id: row

    property string label
    // The value shown on the right; undefined for none.
    property var value: undefined
    property bool showChevron: false
    property bool isPrimary: false
    property bool isSecondary: false
    // A control in place of the value.
    default property alias customValue: custom.data
    readonly property bool hasValue: value !== undefined && value !== null

    implicitHeight: Math.max(labelText.implicitHeight, trailing.implicitHeight, custom.childrenRect.height)

    Text {
        id: labelText
        objectName: "rowLabel"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        text: row.label
        color: row.isPrimary ? Theme.textPrimary : Theme.textSecondary
        font: Theme.font12Regular
    }
    Row {
        id: trailing
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.spacing4
        visible: custom.children.length === 0

        Text {
            objectName: "rowValue"
            anchors.verticalCenter: parent.verticalCenter
            visible: row.hasValue
            text: row.hasValue ? row.value : ""
            color: row.isSecondary ? Theme.textSecondary : Theme.textPrimary
            font: Theme.font12Regular
        }
        IconView {
            anchors.verticalCenter: parent.verticalCenter
            visible: row.showChevron
            icon: AppIcon.ChevronRight
            size: Theme.settingsChevronSize
            color: Theme.textHint
        }
    }
    Item {
        id: custom
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
}
