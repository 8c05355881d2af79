pragma Singleton
import QtQuick
import Velnor.Views

// The shared colours, fonts and sizes of the three panels. Sizes are device-independent pixels.
QtObject {
    readonly property color panelBackground: ViewRules.colorFromHex("B32A2A2A")
}
