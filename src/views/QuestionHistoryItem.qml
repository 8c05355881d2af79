import QtQuick
import QtQuick.Templates as T

// One row of the question list: the selected row bright and bold, the older rows faint.
T.AbstractButton {
    id: item

    property string title
    property bool isSelected
    property bool isMuted
    property real rowHeight: Theme.questionRowHeight

    Accessible.name: title
    Accessible.role: Accessible.Button
    Accessible.selectable: true
    Accessible.selected: isSelected
    Accessible.onPressAction: if (item.enabled) item.clicked()
    focusPolicy: Qt.NoFocus
    implicitHeight: rowHeight
    padding: 0

    contentItem: Text {
        objectName: "questionTitle"
        text: item.title
        elide: Text.ElideRight
        maximumLineCount: 1
        verticalAlignment: Text.AlignVCenter
        color: item.isSelected ? Theme.white : (item.isMuted ? Theme.textTertiary : Theme.textSecondary)
        font.family: Theme.fontFamily
        font.pixelSize: Theme.questionTextSize
        font.weight: item.isSelected ? Font.DemiBold : Font.Normal
    }
}
