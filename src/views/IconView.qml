import QtQuick
import Qt5Compat.GraphicalEffects
import Velnor.Views

// One interface icon, scaled to fit a square of the given size and drawn in one colour.
Item {
    id: view

    // An AppIcon case, or -1 when symbol is given directly.
    property int icon: -1
    property string symbol: icon >= 0 ? ViewRules.symbolName(icon) : ""
    property real size: Theme.barIconSize
    property color color: Theme.white

    implicitWidth: size
    implicitHeight: size

    Image {
        id: picture
        anchors.fill: parent
        source: ViewRules.iconSource(view.symbol)
        sourceSize.width: view.size * 2
        sourceSize.height: view.size * 2
        fillMode: Image.PreserveAspectFit
        smooth: true
        visible: false
    }
    ColorOverlay {
        anchors.fill: picture
        source: picture
        color: view.color
    }
}
