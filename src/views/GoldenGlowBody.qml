import QtQuick
import QtQuick.Templates as T
import Qt5Compat.GraphicalEffects
import Velnor.Views

// A button drawn by its own label, with an even golden halo while hovered (softer) or pressed (stronger and
// wider) and a slight shrink while pressed; every change eases out.
T.AbstractButton {
    id: button

    property real glowRadius: Theme.buttonGlowRadius
    property color glowColor: Theme.gold
    property real pressedScale: Theme.buttonPressedScale

    // What the halo is heading for; the drawn halo follows with the ease.
    readonly property bool glowOn: pressed || hovered
    readonly property real glowOpacity: pressed ? Theme.glowPressOpacity : (hovered ? Theme.glowHoverOpacity : 0)
    readonly property real haloRadius: pressed ? glowRadius * Theme.glowPressRadiusFactor : glowRadius
    property real shownGlowOpacity: glowOpacity
    property real shownHaloRadius: haloRadius

    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    padding: 0
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    scale: pressed ? pressedScale : 1
    // Pressed through accessibility, the button does what a click does (and, like a click, nothing while it
    // is disabled).
    Accessible.role: Accessible.Button
    Accessible.onPressAction: if (button.enabled) button.clicked()

    Behavior on shownGlowOpacity { NumberAnimation { duration: Theme.glowMilliseconds; easing.type: Easing.OutQuad } }
    Behavior on shownHaloRadius { NumberAnimation { duration: Theme.glowMilliseconds; easing.type: Easing.OutQuad } }
    Behavior on scale { NumberAnimation { duration: Theme.glowMilliseconds; easing.type: Easing.OutQuad } }

    // The halo is a shader: where the scene graph has none (the software one), the button goes without.
    layer.enabled: shownGlowOpacity > 0 && GraphicsInfo.shaderType === GraphicsInfo.RhiShader
    // What the halo looks like now; the effect reads it from the layer's source, this button.
    Halo.radius: shownHaloRadius
    Halo.color: Qt.rgba(glowColor.r, glowColor.g, glowColor.b, glowColor.a * shownGlowOpacity)
    layer.effect: Glow {
        readonly property Halo halo: ViewRules.haloOf((source as ShaderEffectSource)?.sourceItem ?? null)
        radius: halo ? halo.radius : 0
        samples: Math.ceil(radius) * 2 + 1
        spread: 0
        transparentBorder: true
        color: halo ? halo.color : "transparent"
    }
}
