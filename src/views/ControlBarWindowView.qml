import QtQuick
import Velnor.Views

// The root of the control bar panel: the bar on its edge capsule inside a transparent margin, dragged by the
// mouse, snapped to the top or bottom of the screen and collapsed there. Shows the session's alerts and
// those of sign-in links.
Item {
    id: root

    // The session manager: state, activeSeconds, pendingAlert, requestStart(), requestStop(),
    // pauseSession(), resumeSession(), dismissPendingAlert().
    required property SessionManager sessionManager
    property QAState qaState
    property HotkeyBindings hotkeys
    // A UserFacingAlert about this desktop, or null.
    property var desktopNotice: null
    // What the bar's buttons ask of the application.
    required property ControlBarActions actions
    property bool isLoggedIn
    // The sign-in state's owner: refused sign-in links (linkAlert) and links waiting for a yes
    // (accountSwitch). Optional.
    property AuthCoordinator authCoordinator

    readonly property bool isCollapsed: motion.isCollapsed
    readonly property int snapEdge: motion.snapEdge
    readonly property alias bar: content

    ControlBarMotion {
        id: motion
    }

    MouseArea {
        id: dragArea
        objectName: "dragArea"
        anchors.fill: capsule
        onPressed: mouse => motion.press(mapToGlobal(mouse.x, mouse.y))
        onPositionChanged: mouse => motion.move(mapToGlobal(mouse.x, mouse.y))
        onReleased: motion.release()
        onCanceled: motion.release()
    }

    EdgeCapsule {
        id: capsule
        objectName: "edgeCapsule"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        width: root.isCollapsed ? content.implicitWidth : root.width - 2 * Theme.panelMargin
        height: content.implicitHeight
        snapEdge: root.snapEdge

        Behavior on width {
            SpringAnimation { spring: Theme.springStiffness; damping: Theme.springDampingRatio; epsilon: 0.5 }
        }
    }

    ControlBarView {
        id: content
        objectName: "controlBarView"
        anchors.fill: capsule
        sessionManager: root.sessionManager
        qaState: root.qaState
        hotkeys: root.hotkeys
        isLoggedIn: root.isLoggedIn
        isCollapsed: root.isCollapsed
        snapEdge: root.snapEdge
        onLoginRequested: root.actions.login()
        onScreenshotRequested: root.actions.screenshot()
        onSolveRequested: root.actions.solve()
        onShowHideRequested: root.actions.showHide()
        onSettingsRequested: root.actions.toggleSettings()
        onCloseRequested: root.actions.close()
    }

    AlertWindow {
        objectName: "alertWindow"
        alert: root.sessionManager.pendingAlert
        onDismissed: root.sessionManager.dismissPendingAlert()
    }

    AlertWindow {
        objectName: "linkAlertWindow"
        alert: root.authCoordinator ? root.authCoordinator.linkAlert : null
        onDismissed: root.authCoordinator.dismissLinkAlert()
    }
    // What this desktop does not let the app do (no shortcuts or screenshot service in a Wayland session):
    // said once, until dismissed.
    AlertWindow {
        objectName: "desktopNoticeWindow"
        alert: root.desktopNotice
        onDismissed: root.actions.dismissDesktopNotice()
    }
    AccountSwitchWindow {
        objectName: "accountSwitchWindow"
        request: root.authCoordinator ? root.authCoordinator.accountSwitch : null
        onConfirmed: root.authCoordinator.confirmAccountSwitch()
        onDeclined: root.authCoordinator.declineAccountSwitch()
    }
}
