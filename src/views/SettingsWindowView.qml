import QtQuick
import Velnor.Views

// The root of the settings panel: the settings in their frame. Opening the panel (signed in) loads the
// account's figures.
PanelFrame {
    id: root

    // The session manager: remainingMinutes, billingStatus, isPro.
    required property SessionManager sessionManager
    property ASRRuntimeConfigStore configStore
    property SettingsAccount account
    property HotkeyBindings hotkeys
    property var desktopCapabilities: []
    property bool isLoggedIn
    // What the panel's buttons ask of the application.
    required property SettingsActions actions

    cornerRadius: Theme.settingsCornerRadius
    Component.onCompleted: {
        if (isLoggedIn && account)
            account.load()
    }

    SettingsView {
        objectName: "settingsView"
        anchors.fill: parent
        sessionManager: root.sessionManager
        asrRuntimeConfigStore: root.configStore
        account: root.account
        hotkeys: root.hotkeys
        desktopCapabilities: root.desktopCapabilities
        isLoggedIn: root.isLoggedIn
        onCloseRequested: root.actions.close()
        onLogoutRequested: root.actions.logout()
    }
}
