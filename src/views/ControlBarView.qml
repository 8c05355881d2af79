import QtQuick
import Velnor.Views

// The control bar's content: sign-in and start when idle, the timer with pause, continue and done while a
// session runs, the three answer actions with their hotkeys, close and settings. Collapsed, only the logo or
// the timer.
Item {
    id: bar

    // The session's state and timer, and what the buttons ask of it.
    required property SessionManager sessionManager
    property QAState qaState
    // The hotkey table: the key caps of the three actions come from it.
    property HotkeyBindings hotkeys
    // The key caps of each action by its id.
    readonly property var keyCaps: hotkeys ? hotkeys.keyCaps : ({})
    property bool isLoggedIn
    property bool isCollapsed
    property int snapEdge: ControlBarLayout.None
    // The bar's own width once measured; wide until then.
    property real availableWidth: ViewRules.initialAvailableWidth

    readonly property int style: ViewRules.featureButtonStyle(availableWidth)
    readonly property bool compact: style === ControlBarLayout.Compact
    readonly property int phase: sessionManager.state
    readonly property string timerText: ViewRules.sessionTimerText(sessionManager.activeSeconds)
    function startSession() { sessionManager.requestStart() }
    function pauseSession() { sessionManager.pauseSession() }
    function resumeSession() { sessionManager.resumeSession() }
    function stopSession() { sessionManager.requestStop() }
    readonly property bool answering: qaState !== null && qaState.status.answering
    readonly property real spacing: compact ? Theme.barCompactSpacing : Theme.barSpacing

    signal loginRequested()
    signal screenshotRequested()
    signal solveRequested()
    signal showHideRequested()
    signal settingsRequested()
    signal closeRequested()

    implicitHeight: isCollapsed ? Theme.barCollapsedHeight : Theme.barHeight
    implicitWidth: isCollapsed ? collapsedContent.implicitWidth : expandedContent.implicitWidth + 2 * Theme.barPadding

    onWidthChanged: {
        if (width > 0 && !isCollapsed)
            availableWidth = width
    }

    // Collapsed: the logo when idle, else the timer.
    Item {
        id: collapsedContent
        objectName: "collapsedContent"
        anchors.centerIn: parent
        visible: bar.isCollapsed
        implicitWidth: bar.phase === ControlBarLayout.Idle ? Theme.barCollapsedHeight
                                                            : collapsedTimer.implicitWidth + 2 * Theme.barCollapsedTimerPadding
        implicitHeight: Theme.barCollapsedHeight
        width: implicitWidth
        height: implicitHeight

        IconView {
            objectName: "collapsedLogo"
            anchors.centerIn: parent
            visible: bar.phase === ControlBarLayout.Idle
            icon: AppIcon.Velnor
            size: Theme.barLogoSize
            color: Theme.white
        }
        Text {
            id: collapsedTimer
            objectName: "collapsedTimer"
            anchors.centerIn: parent
            visible: bar.phase !== ControlBarLayout.Idle
            text: bar.timerText
            color: Theme.textPrimary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.barTimerSize
            font.weight: Font.Bold
        }
    }

    Row {
        id: expandedContent
        objectName: "expandedContent"
        anchors.verticalCenter: parent.verticalCenter
        anchors.horizontalCenter: parent.horizontalCenter
        visible: !bar.isCollapsed
        spacing: bar.spacing

        CapsuleButton {
            objectName: "loginButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.phase === ControlBarLayout.Idle && !bar.isLoggedIn
            Accessible.name: qsTr("Log In")
            onClicked: bar.loginRequested()
            contentItem: Row {
                spacing: Theme.spacing4
                IconView {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "avatar-default"
                    size: Theme.loginIconSize
                    color: Theme.white
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Log In")
                    color: Theme.white
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.startLabelSize
                    font.weight: Font.DemiBold
                }
            }
        }
        CapsuleButton {
            objectName: "startButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.phase === ControlBarLayout.Idle
            enabled: bar.isLoggedIn
            fill: bar.isLoggedIn ? Theme.primaryBlue
                                 : Qt.rgba(Theme.primaryBlue.r, Theme.primaryBlue.g, Theme.primaryBlue.b,
                                           Theme.primaryBlue.a * Theme.dimmedFillOpacity)
            Accessible.name: qsTr("Start Interview")
            onClicked: bar.startSession()
            contentItem: Row {
                spacing: Theme.spacing4
                Text {
                    objectName: "glyph"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "l|ı"
                    color: Theme.white
                    opacity: bar.isLoggedIn ? 1 : Theme.dimmedTextOpacity
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.startGlyphSize
                    font.weight: Font.Black
                }
                Text {
                    objectName: "startLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Start Interview")
                    color: Theme.white
                    opacity: bar.isLoggedIn ? 1 : Theme.dimmedTextOpacity
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.startLabelSize
                    font.weight: Font.DemiBold
                }
            }
        }
        CapsuleButton {
            objectName: "pauseButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.phase === ControlBarLayout.Recording
            fill: Theme.recordRed
            capsuleHeight: Theme.smallCapsuleHeight
            Accessible.name: qsTr("Pause")
            onClicked: bar.pauseSession()
            contentItem: Row {
                spacing: Theme.spacing2
                Repeater {
                    model: 2
                    delegate: Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Theme.pauseBarWidth
                        height: Theme.pauseBarHeight
                        radius: Theme.pauseBarRadius
                        color: Theme.white
                    }
                }
            }
        }
        CapsuleButton {
            objectName: "continueButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.phase === ControlBarLayout.Paused
            fill: Theme.recordRed
            capsuleHeight: Theme.smallCapsuleHeight
            Accessible.name: qsTr("Continue")
            onClicked: bar.resumeSession()
            contentItem: Row {
                spacing: Theme.spacing6
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Continue")
                    color: Theme.white
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.continueLabelSize
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "glyph"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "▶"
                    color: Theme.white
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.continueGlyphSize
                }
            }
        }
        Text {
            objectName: "timer"
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.phase === ControlBarLayout.Recording
            text: bar.timerText
            color: Theme.textPrimary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.barInlineTimerSize
            font.weight: Font.DemiBold
        }
        DoneButton {
            objectName: "doneButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.phase !== ControlBarLayout.Idle
            onClicked: bar.stopSession()
        }
        Row {
            objectName: "featureGroup"
            anchors.verticalCenter: parent.verticalCenter
            spacing: bar.spacing

            FeatureButton {
                objectName: "screenshotButton"
                anchors.verticalCenter: parent.verticalCenter
                visible: bar.phase !== ControlBarLayout.Idle
                style: bar.style
                label: ViewRules.screenshotLabel(bar.style, bar.answering)
                Accessible.name: qsTr("Screenshot")
                keys: bar.keyCaps.screenshot ?? []
                enabled: !bar.answering
                opacity: bar.answering ? Theme.disabledOpacity : 1
                onClicked: bar.screenshotRequested()
            }
            FeatureButton {
                objectName: "solveButton"
                anchors.verticalCenter: parent.verticalCenter
                visible: bar.phase !== ControlBarLayout.Idle
                style: bar.style
                label: qsTr("Solve")
                keys: bar.keyCaps.solve ?? []
                onClicked: bar.solveRequested()
            }
            FeatureButton {
                objectName: "showHideButton"
                anchors.verticalCenter: parent.verticalCenter
                style: bar.style
                label: ViewRules.showHideLabel(bar.style)
                Accessible.name: qsTr("Show or hide the workspace")
                keys: bar.keyCaps.showHide ?? []
                onClicked: bar.showHideRequested()
            }
        }
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.barSpacing

            GoldenGlowButton {
                objectName: "closeButton"
                Accessible.name: qsTr("Close")
                onClicked: bar.closeRequested()
                contentItem: IconView { icon: AppIcon.Close; size: Theme.barIconSize; color: Theme.textPrimary }
            }
            GoldenGlowButton {
                objectName: "settingsButton"
                Accessible.name: qsTr("Settings")
                onClicked: bar.settingsRequested()
                contentItem: IconView { icon: AppIcon.Settings; size: Theme.barIconSize; color: Theme.textPrimary }
            }
        }
    }
}
