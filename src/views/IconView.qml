import QtQuick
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

    // Tinted on the CPU, once per colour and size: drawn alike by every scene graph backend.
    TintedIcon {
        anchors.fill: parent
        source: ViewRules.iconSource(view.symbol)
        color: view.color
    }
}
