import QtQuick
import Velnor.Views

// A control bar action with its hotkey: the label, then all key caps, none, or only the last, by style.
GoldenGlowButton {
    id: button

    property int style: ControlBarLayout.Full
    property string label
    property var keys: []
    readonly property bool compact: style === ControlBarLayout.Compact

    Accessible.name: label
    leftPadding: compact ? Theme.featureCompactPadding : Theme.featurePadding
    rightPadding: leftPadding

    contentItem: Row {
        spacing: Theme.featureSpacing

        Text {
            objectName: "featureLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: button.label
            color: Theme.keyCapText
            font.family: Theme.fontFamily
            font.pixelSize: button.compact ? Theme.featureCompactLabelSize : Theme.featureLabelSize
            font.weight: Font.Medium
            maximumLineCount: 1
            minimumPixelSize: Math.max(Theme.minimumTextSize, Math.floor(font.pixelSize * Theme.minimumTextScale))
            fontSizeMode: Text.HorizontalFit
        }
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.keyCapSpacing
            Repeater {
                model: ViewRules.visibleKeys(button.style, button.keys)
                delegate: KeyCap {
                    required property string modelData
                    text: modelData
                }
            }
        }
    }
}
