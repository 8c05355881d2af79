import QtQuick

// The rounded, tinted backing of the panels and of many controls. No blur: the look comes from the tint's
// translucency over whatever lies beneath.
Rectangle {
    property color tint: Theme.panelBackground
    property real cornerRadius: 0

    color: tint
    radius: cornerRadius
}
