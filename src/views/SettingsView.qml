import QtQuick
import QtQuick.Controls.Basic
import Velnor.Views

// The settings: the account (signed in only), the meeting settings, the hotkeys, the referral link (signed
// in only), help and terms, "Log Out" and the version.
Item {
    id: view

    // The session manager: remainingMinutes, billingStatus, isPro.
    required property SessionManager sessionManager
    property ASRRuntimeConfigStore asrRuntimeConfigStore
    property SettingsAccount account
    // The hotkey table: listed, and rebound from here.
    property HotkeyBindings hotkeys
    // What the panels, hotkeys and screenshots can do on this desktop: {name, works, detail} each.
    property var desktopCapabilities: []
    property bool isLoggedIn

    readonly property bool isPro: sessionManager.isPro
    // The last billing status read (a billingStatusResponse), or null. An account whose billing could not be
    // read has no known plan.
    readonly property var billingStatus: sessionManager.billingStatus
    readonly property bool planKnown: billingStatus !== undefined && billingStatus !== null
    readonly property bool hasPaymentProvider: planKnown && billingStatus.hasPaymentProvider === true
    readonly property var remainingMinutes: sessionManager.remainingMinutes

    signal closeRequested()
    signal logoutRequested()

    // The title and × stay in place; the rows below scroll.
    SettingsHeader {
        id: header
        objectName: "settingsHeader"
        x: Theme.spacing16
        y: Theme.spacing16
        width: view.width - 2 * Theme.spacing16
        onCloseRequested: view.closeRequested()
    }

    Flickable {
        id: body
        objectName: "settingsBody"
        anchors.top: header.bottom
        anchors.topMargin: Theme.spacing8
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + Theme.spacing16
        readonly property bool scrolls: contentHeight > height + 0.5
        boundsBehavior: Flickable.StopAtBounds
        // While the rows do not fit, the scroll bar shows at all times, so that the rows below are found.
        ScrollBar.vertical: ScrollBar {
            objectName: "settingsScrollBar"
            policy: body.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            width: Theme.settingsScrollBarWidth
            padding: Theme.spacing2
            contentItem: Rectangle {
                implicitWidth: Theme.settingsScrollBarWidth - 2 * Theme.spacing2
                radius: width / 2
                color: Theme.textTertiary
            }
        }
        Accessible.name: qsTr("Settings")

        Column {
            id: column
            x: Theme.spacing16
            width: view.width - 2 * Theme.spacing16
            spacing: Theme.spacing8

            // The account.
            SettingsRow {
                objectName: "emailRow"
                width: parent.width
                visible: view.isLoggedIn
                label: qsTr("Email")
                value: view.account && view.account.email.length > 0 ? view.account.email : "--"
                isSecondary: true
            }
            SettingsRow {
                objectName: "subscriptionRow"
                width: parent.width
                visible: view.isLoggedIn
                label: qsTr("Subscription")
                Rectangle {
                    objectName: "planBadge"
                    implicitWidth: badgeText.implicitWidth + 2 * Theme.spacing6
                    implicitHeight: badgeText.implicitHeight + 2 * Theme.spacing2
                    width: implicitWidth
                    height: implicitHeight
                    radius: Theme.smallRadius
                    color: view.isPro ? Theme.goldTint : Theme.rowBackground
                    border.width: view.isPro ? Theme.settingsCloseBorder : 0
                    border.color: Theme.gold
                    Text {
                        id: badgeText
                        objectName: "planBadgeText"
                        anchors.centerIn: parent
                        text: ViewRules.planBadgeText(view.planKnown, view.isPro)
                        color: view.isPro ? Theme.gold : Theme.textStrong
                        font: Theme.font11Heavy
                    }
                }
            }
            Item {
                width: parent.width
                height: subscriptionButton.implicitHeight
                visible: view.isLoggedIn && view.planKnown && (!view.isPro || view.hasPaymentProvider)
                GoldenGlowButton {
                    id: subscriptionButton
                    objectName: "subscriptionButton"
                    anchors.right: parent.right
                    readonly property string label: view.isPro ? qsTr("Manage Subscription") : qsTr("Upgrade to Pro")
                    Accessible.name: label
                    onClicked: view.account.openSitePage(view.isPro ? "/profile" : "/pricing")
                    contentItem: Text {
                        objectName: "subscriptionButtonText"
                        text: subscriptionButton.label
                        color: view.isPro ? Theme.textSecondary : Theme.gold
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.settingsSmallTextSize
                        font.weight: view.isPro ? Font.Medium : Font.DemiBold
                    }
                }
            }
            SettingsRow {
                objectName: "balanceRow"
                width: parent.width
                visible: view.isLoggedIn
                label: qsTr("Time Balance")
                Text {
                    objectName: "balanceText"
                    readonly property var minutes: view.remainingMinutes
                    readonly property int tone: ViewRules.balanceTone(minutes)
                    text: ViewRules.balanceText(minutes)
                    color: tone === BalanceTone.Destructive ? Theme.destructiveRed
                                                             : (tone === BalanceTone.Warning ? Theme.orange : Theme.textPrimary)
                    font: Theme.font12Semibold
                }
            }

            // Meeting settings.
            SettingsDivider { width: parent.width }
            SectionHeader { text: qsTr("MEETING SETTINGS") }
            SettingsRow {
                width: parent.width
                label: qsTr("Meeting Language")
                ChoiceMenu {
                    objectName: "languageMenu"
                    title: qsTr("Meeting Language")
                    choices: ViewRules.meetingLanguageCodes
                    choiceNames: ViewRules.meetingLanguageNames
                    current: view.asrRuntimeConfigStore ? view.asrRuntimeConfigStore.runtimeConfig.sourceLanguage : ""
                    currentText: ViewRules.languageDisplayName(current)
                    onChosen: value => view.asrRuntimeConfigStore.setLanguage(value)
                }
            }
            SettingsRow {
                width: parent.width
                label: qsTr("Code Language")
                ChoiceMenu {
                    objectName: "codeLanguageMenu"
                    title: qsTr("Code Language")
                    choices: ViewRules.codeLanguages
                    current: view.asrRuntimeConfigStore ? view.asrRuntimeConfigStore.runtimeConfig.codeLanguage : ""
                    onChosen: value => view.asrRuntimeConfigStore.setCodeLanguage(value)
                }
            }
            SettingsRow {
                width: parent.width
                label: qsTr("Auto Solve")
                Switch {
                    id: autoSolve
                    objectName: "autoSolveSwitch"
                    padding: 0
                    focusPolicy: Qt.NoFocus
                    // On reads as on: a blue track with the knob at the right; off is a faint track.
                    indicator: Rectangle {
                        objectName: "autoSolveTrack"
                        implicitWidth: Theme.switchWidth
                        implicitHeight: Theme.switchHeight
                        radius: height / 2
                        color: autoSolve.checked ? Theme.primaryBlue : Theme.controlFill
                        border.width: 1
                        border.color: autoSolve.checked ? Theme.clear : Theme.panelBorder
                        Rectangle {
                            objectName: "autoSolveKnob"
                            x: autoSolve.checked ? parent.width - width - Theme.spacing2 : Theme.spacing2
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.height - 2 * Theme.spacing2
                            height: width
                            radius: width / 2
                            color: autoSolve.checked ? Theme.white : Theme.textSecondary
                            Behavior on x { NumberAnimation { duration: Theme.switchMilliseconds } }
                        }
                    }
                    checked: view.asrRuntimeConfigStore !== null && view.asrRuntimeConfigStore.autoSolveEnabled
                    Accessible.role: Accessible.CheckBox
                    Accessible.name: qsTr("Auto Solve")
                    Accessible.description: autoSolveCaption.text
                    // Pressed or toggled through accessibility, the switch flips as a click flips it.
                    Accessible.onPressAction: flip()
                    Accessible.onToggleAction: flip()
                    function flip() {
                        if (!enabled)
                            return
                        toggle()
                        toggled()
                    }
                    onToggled: view.asrRuntimeConfigStore.autoSolveEnabled = checked
                }
            }
            // What the switch does, in one line.
            Text {
                id: autoSolveCaption
                objectName: "autoSolveCaption"
                width: parent.width
                text: qsTr("Answers questions it hears by itself")
                color: Theme.textHint
                font: Theme.font11Regular
                elide: Text.ElideRight
            }

            // Hotkeys.
            SettingsDivider { width: parent.width }
            SectionHeader { text: qsTr("SHORTCUTS") }
            Repeater {
                model: view.hotkeys ? view.hotkeys.rows : []
                // Each row is handed the table it changes as it is made.
                onItemAdded: (index, item) => (item as ShortcutRow).hotkeys = view.hotkeys
                delegate: ShortcutRow {
                    id: shortcutRow
                    required property var modelData
                    objectName: "shortcut_" + modelData.id
                    width: parent ? parent.width : 0
                    label: modelData.label
                    shortcut: modelData.text
                    spokenShortcut: modelData.spoken
                    note: modelData.note
                    recording: modelData.recording
                    isDefault: modelData.isDefault
                    onRecordRequested: shortcutRow.hotkeys.startRecording(shortcutRow.modelData.id)
                    onResetRequested: shortcutRow.hotkeys.reset(shortcutRow.modelData.id)
                }
            }

            // What works on this desktop, and why not where it does not.
            SettingsDivider { width: parent.width; visible: view.desktopCapabilities.length > 0 }
            SectionHeader { text: qsTr("THIS DESKTOP"); visible: view.desktopCapabilities.length > 0 }
            Repeater {
                model: view.desktopCapabilities
                delegate: Column {
                    id: capabilityRow
                    required property var modelData
                    objectName: "desktop_" + modelData.name
                    width: parent ? parent.width : 0
                    spacing: Theme.spacing2
                    Accessible.role: Accessible.StaticText
                    Accessible.name: modelData.name + ": " + modelData.detail

                    Item {
                        width: parent.width
                        height: nameText.implicitHeight
                        Text {
                            id: nameText
                            anchors.left: parent.left
                            text: capabilityRow.modelData.name
                            color: Theme.textSecondary
                            font: Theme.font12Regular
                        }
                        Text {
                            objectName: "desktopState"
                            anchors.right: parent.right
                            text: capabilityRow.modelData.works ? qsTr("Works") : qsTr("Limited")
                            color: capabilityRow.modelData.works ? Theme.textPrimary : Theme.orange
                            font: Theme.font11Semibold
                        }
                    }
                    Text {
                        width: parent.width
                        visible: !capabilityRow.modelData.works
                        text: capabilityRow.modelData.detail
                        color: Theme.textHint
                        font: Theme.font11Regular
                        wrapMode: Text.Wrap
                    }
                }
            }

            // The referral link.
            SettingsDivider { width: parent.width; visible: view.isLoggedIn }
            SectionHeader { text: qsTr("REFERRAL"); visible: view.isLoggedIn }
            SettingsRow {
                objectName: "referralRow"
                width: parent.width
                visible: view.isLoggedIn
                label: qsTr("Referral")
                GoldenGlowButton {
                    objectName: "copyReferralButton"
                    Accessible.name: qsTr("Copy Referral Link")
                    onClicked: view.account.copyReferralLink()
                    contentItem: IconView { symbol: "edit-copy"; size: Theme.settingsSmallIconSize; color: Theme.textHint }
                }
            }

            // The site's pages.
            SettingsDivider { width: parent.width }
            GoldenGlowButton {
                objectName: "helpButton"
                width: parent.width
                Accessible.name: qsTr("Help Center")
                onClicked: view.account.openSitePage("/help")
                contentItem: SettingsRow { label: qsTr("Help Center"); showChevron: true; isPrimary: true }
            }
            GoldenGlowButton {
                objectName: "termsButton"
                width: parent.width
                Accessible.name: qsTr("Terms & Privacy")
                onClicked: view.account.openSitePage("/terms")
                contentItem: SettingsRow { label: qsTr("Terms & Privacy"); showChevron: true; isPrimary: true }
            }

            SettingsDivider { width: parent.width }
            GoldenGlowButton {
                objectName: "logoutButton"
                visible: view.isLoggedIn
                Accessible.name: qsTr("Log Out")
                onClicked: view.logoutRequested()
                contentItem: Text {
                    text: qsTr("Log Out")
                    color: Theme.destructiveRed
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.settingsRowTextSize
                    font.weight: Font.Medium
                }
            }
            Text {
                objectName: "versionLine"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "v" + (view.account ? view.account.version : "")
                color: Theme.textHint
                font.family: Theme.fontFamily
                font.pixelSize: Theme.settingsVersionSize
            }
        }
    }

    // A fade over the last rows while there are more below.
    Rectangle {
        objectName: "settingsMoreBelow"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 1
        height: Theme.settingsFadeHeight
        visible: body.scrolls && !body.atYEnd
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.clear }
            GradientStop { position: 1; color: Theme.panelBackground }
        }
    }
}
