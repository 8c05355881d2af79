import QtQuick
import QtQuick.Shapes
import Velnor.Views

// One transcript line: the user's own words on the right in blue, the other party's on the left in grey.
Item {
    id: row

    required property string source
    required property string content
    property bool useLargeRadius: false
    readonly property bool isMic: source === "mic"
    readonly property real inset: useLargeRadius ? Theme.spacing12 : Theme.spacing8
    readonly property real maxBubbleWidth: width * Theme.bubbleMaxWidthFraction

    implicitHeight: bubble.height

    Item {
        id: bubble
        objectName: "bubble"
        x: row.isMic ? row.width - width : 0
        width: Math.min(row.maxBubbleWidth, measure.implicitWidth + 2 * row.inset)
        height: text.implicitHeight + 2 * row.inset

        Shape {
            anchors.fill: parent
            // Smooth edges: the software scene graph paints the path antialiased itself; on a GPU a
            // multisampled layer does it.
            antialiasing: true
            layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
            layer.samples: 4
            ShapePath {
                strokeWidth: -1
                fillColor: row.isMic ? Theme.micBubble : Theme.speakerBubble
                PathSvg {
                    path: ViewRules.bubblePath(row.isMic, row.useLargeRadius, bubble.width, bubble.height)
                }
            }
        }
        Text {
            id: measure
            visible: false
            Accessible.ignored: true
            text: row.content
            font: text.font
        }
        Text {
            id: text
            objectName: "bubbleText"
            x: row.inset
            y: row.inset
            width: bubble.width - 2 * row.inset
            text: row.content
            color: Theme.white
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bubbleTextSize
            lineHeightMode: Text.FixedHeight
            lineHeight: font.pixelSize * Theme.lineHeightFactor + Theme.spacing3
            wrapMode: Text.Wrap
            // Read as who spoke and what was said.
            Accessible.role: Accessible.StaticText
            Accessible.name: (row.isMic ? qsTr("You") : qsTr("Other party")) + ": " + row.content
        }
    }
}
