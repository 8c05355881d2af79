pragma Singleton
import QtQuick
import Velnor.Views

// The shared colours, fonts and sizes of the three panels. Colours are hex text, alpha first when eight
// digits long; sizes are device-independent pixels and font sizes pixel sizes.
QtObject {
    // Colours.
    readonly property color panelBackground: "#B32A2A2A"
    readonly property color panelBorder: "#1AFFFFFF"
    readonly property color textPrimary: "#E6FFFFFF"
    readonly property color textSecondary: "#99FFFFFF"
    readonly property color textTertiary: "#66FFFFFF"
    readonly property color textHint: "#4DFFFFFF"
    readonly property color recordRed: "#EF4444"
    readonly property color primaryBlue: "#CC3B82F6"
    readonly property color gold: "#FFD700"
    readonly property color destructiveRed: "#FF3B30"
    readonly property color controlFill: "#1FFFFFFF"
    readonly property color divider: "#1AFFFFFF"
    readonly property color paneDivider: "#4DFFFFFF"
    readonly property color rowBackground: "#1AFFFFFF"
    readonly property color goldTint: "#33FFD700"
    readonly property color chipBackground: "#1FFFFFFF"
    readonly property color keyCapText: "#E0E0E0"
    readonly property color textStrong: "#B3FFFFFF"
    readonly property color speakerBubble: "#3E3E42"
    readonly property color micBubble: "#0A84FF"
    readonly property color codeBackground: "#1E1E1E"
    readonly property color codeText: "#A9B7C6"
    readonly property color tabActiveFill: "#33FFFFFF"
    readonly property color tabActiveBorder: "#66FFFFFF"
    readonly property color tabInactiveFill: "#1AFFFFFF"
    readonly property color tabInactiveBorder: "#1AFFFFFF"
    // A menu opens over the panel's text, so it is nearly opaque.
    readonly property color menuBackground: "#F5262626"
    readonly property color menuHighlight: "#33FFFFFF"
    // The desktop's plain colours where the panels use them.
    readonly property color white: "#ffffff"
    readonly property color red: "#ff3b30"
    readonly property color orange: "#ff9500"
    readonly property color clear: "transparent"

    // Fonts: the desktop's default sans family.
    readonly property string fontFamily: ViewRules.fontFamily
    readonly property string monoFamily: "monospace"
    readonly property font font13Semibold: Qt.font({ family: fontFamily, pixelSize: 13, weight: Font.DemiBold })
    readonly property font font12Regular: Qt.font({ family: fontFamily, pixelSize: 12, weight: Font.Normal })
    readonly property font font12Semibold: Qt.font({ family: fontFamily, pixelSize: 12, weight: Font.DemiBold })
    readonly property font font11Bold: Qt.font({ family: fontFamily, pixelSize: 11, weight: Font.Bold })
    readonly property font font11Heavy: Qt.font({ family: fontFamily, pixelSize: 11, weight: Font.Black })
    readonly property font font11Semibold: Qt.font({ family: fontFamily, pixelSize: 11, weight: Font.DemiBold })
    readonly property font font11Regular: Qt.font({ family: fontFamily, pixelSize: 11, weight: Font.Normal })

    // Panel frames.
    readonly property real panelMargin: 8
    readonly property real panelBorderWidth: 1
    readonly property real workspaceCornerRadius: 5
    readonly property real settingsCornerRadius: 12

    // The golden glow.
    readonly property real glowHoverOpacity: 0.5
    readonly property real glowPressOpacity: 0.7
    readonly property real glowPressRadiusFactor: 1.3
    readonly property real buttonPressedScale: 0.96
    readonly property real capsulePressedScale: 0.97
    readonly property real buttonGlowRadius: 6
    readonly property real capsuleGlowRadius: 8
    readonly property int glowMilliseconds: 150

    // Control bar.
    readonly property real barHeight: 40
    readonly property real barCollapsedHeight: 36
    readonly property real barSpacing: 10
    readonly property real barCompactSpacing: 6
    readonly property real barPadding: 10
    readonly property real barCompactPadding: 8
    readonly property real barCollapsedTimerPadding: 16
    readonly property real barLogoSize: 20
    readonly property real barTimerSize: 14
    readonly property real barInlineTimerSize: 12
    // The collapse spring (response 0.3 s, damping 0.7) in QML's terms.
    readonly property real springStiffness: 4.4
    readonly property real springDampingRatio: 0.3
    readonly property real capsuleButtonHeight: 26
    readonly property real smallCapsuleHeight: 22
    readonly property real capsulePadding: 12
    readonly property real startGlyphSize: 9
    readonly property real startLabelSize: 11
    readonly property real loginIconSize: 12
    readonly property real dimmedTextOpacity: 0.4
    readonly property real dimmedFillOpacity: 0.3
    readonly property real disabledOpacity: 0.5
    readonly property real pauseBarWidth: 3
    readonly property real pauseBarHeight: 10
    readonly property real pauseBarRadius: 1
    readonly property real continueLabelSize: 11
    readonly property real continueGlyphSize: 8
    readonly property real doneLabelSize: 11
    readonly property real donePadding: 8
    readonly property real smallRadius: 4
    readonly property real featureLabelSize: 11
    readonly property real featureCompactLabelSize: 11
    readonly property real featureSpacing: 5
    readonly property real featurePadding: 4
    readonly property real featureCompactPadding: 2
    readonly property real keyCapSpacing: 3
    readonly property real keyCapSize: 17
    readonly property real keyCapTextSize: 11
    readonly property real keyCapTextPadding: 3
    // No text is drawn smaller than this, not even where a label shrinks to fit.
    readonly property real minimumTextSize: 11
    readonly property real minimumTextScale: 0.85
    readonly property real barIconSize: 16

    // Workspace.
    readonly property real workspaceHeaderHeight: 40
    readonly property real tabTitleSize: 12
    readonly property real tabShortcutSize: 11
    readonly property real paneDividerHeight: 360
    readonly property int paneMilliseconds: 250
    readonly property int scrollMilliseconds: 200
    readonly property real bubbleTextSize: 11
    readonly property real bubbleMaxWidthFraction: 0.8
    readonly property real lineHeightFactor: 1.2
    readonly property real questionRowHeight: 18
    readonly property real visibleQuestionRows: 3
    readonly property real overflowRevealRows: 0
    readonly property real questionTextSize: 12
    readonly property real questionHintSpace: 56
    readonly property real hintTextSize: 11
    readonly property real hintBorderWidth: 0.6
    readonly property color hintBackground: Qt.rgba(0.16, 0.16, 0.16, 0.85)
    readonly property real failureTextSize: 11
    readonly property real answerTitleSize: 13
    readonly property real answerBodySize: 11
    readonly property real answerTextSize: 12
    readonly property real codeTextSize: 11
    readonly property int copiedMilliseconds: 1500
    readonly property real thumbnailWidth: 120

    // Settings.
    readonly property real settingsCloseSize: 20
    readonly property real settingsCloseBorder: 0.5
    readonly property real settingsSmallIconSize: 12
    readonly property real settingsChevronSize: 14
    readonly property real settingsScrollBarWidth: 8
    readonly property real settingsFadeHeight: 24
    readonly property real menuWidth: 160
    readonly property real menuItemHeight: 24
    readonly property real menuRadius: 8
    readonly property real menuCheckSize: 10
    // The least room a menu keeps from its window's edges.
    readonly property real menuMargin: 6
    readonly property real settingsSmallTextSize: 11
    readonly property real settingsRowTextSize: 12
    readonly property real settingsVersionSize: 11
    readonly property real switchWidth: 30
    readonly property real switchHeight: 18
    readonly property int switchMilliseconds: 120

    // Alerts.
    readonly property real alertWidth: 320
    readonly property real alertMinimumHeight: 120
    readonly property color dialogBackground: "#262626"
    readonly property real dialogButtonHeight: 26
    readonly property real dialogButtonMinWidth: 64
    readonly property real dialogButtonPressedOpacity: 0.7

    // Small spacings shared by the panels.
    readonly property real spacing2: 2
    readonly property real spacing3: 3
    readonly property real spacing4: 4
    readonly property real spacing6: 6
    readonly property real spacing8: 8
    readonly property real spacing12: 12
    readonly property real spacing16: 16
}
