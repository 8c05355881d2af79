import QtQuick

// The frame of the workspace and settings panels: the content over a frosted backing with a thin outline,
// inside a transparent margin.
Item {
    id: frame

    default property alias content: body.data
    property real cornerRadius: Theme.workspaceCornerRadius

    FrostedBackground {
        id: backing
        anchors.fill: parent
        anchors.margins: Theme.panelMargin
        tint: Theme.panelBackground
        cornerRadius: frame.cornerRadius
        border.color: Theme.panelBorder
        border.width: Theme.panelBorderWidth
    }
    Item {
        id: body
        anchors.fill: backing
    }
}
