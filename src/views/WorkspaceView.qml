import QtQuick
import Velnor.Views
import Velnor.Windows

// The workspace: two tabs that show or hide the panes (never both hidden), the transcript on the left and
// the questions with their answers on the right. The application's hotkeys toggle the panes and step through
// the questions.
Item {
    id: workspace

    required property TranscriptModel transcripts
    required property QAState qaState
    // The hotkey table, for the tabs' and the question list's hints.
    property HotkeyBindings hotkeys
    // Each action's chord as a short text, by its id.
    readonly property var chordTexts: hotkeys ? hotkeys.chordTexts : ({})
    // Which panes show: the application's, so hotkeys reach them; a workspace of its own otherwise.
    property WorkspacePanes panes: WorkspacePanes {}
    readonly property bool showTranscript: workspace.panes.showTranscript
    readonly property bool showQA: workspace.panes.showQA
    readonly property bool bothShown: showTranscript && showQA
    // The screenshot just sent, as the image provider's address; empty when there is none.
    readonly property string thumbnailSource: qaState && qaState.thumbnailPreview
                                              ? "image://thumbnail/" + qaState.thumbnailPreview.key : ""
    // Each pane's share of the width, eased when a pane comes or goes (a resize of the panel is not eased).
    property real transcriptShare: showTranscript ? (showQA ? 0.5 : 1) : 0
    property real qaShare: showQA ? (showTranscript ? 0.5 : 1) : 0
    Behavior on transcriptShare { NumberAnimation { duration: Theme.paneMilliseconds; easing.type: Easing.InOutQuad } }
    Behavior on qaShare { NumberAnimation { duration: Theme.paneMilliseconds; easing.type: Easing.InOutQuad } }

    // A line heard to its end is told to assistive technology as it comes.
    Announcer {
        id: lineAnnouncer
        objectName: "lineAnnouncer"
    }
    Connections {
        target: workspace.transcripts
        function onLineFinished(content: string, fromMicrophone: bool) {
            lineAnnouncer.announce((fromMicrophone ? qsTr("You") : qsTr("Other party")) + ": " + content)
        }
    }

    function toggleTranscript() { workspace.panes.toggleTranscript() }
    function toggleQA() { workspace.panes.toggleQA() }

    Item {
        id: header
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: Theme.workspaceHeaderHeight

        WorkspaceTabButton {
            objectName: "transcriptTab"
            anchors.left: parent.left
            anchors.leftMargin: Theme.spacing6
            anchors.verticalCenter: parent.verticalCenter
            title: qsTr("Transcript")
            shortcut: workspace.chordTexts.toggleTranscript ?? ""
            isActive: workspace.showTranscript
            ClickThrough.region: ClickThrough.Interactive
            onClicked: workspace.toggleTranscript()
        }
        WorkspaceTabButton {
            objectName: "qaTab"
            anchors.right: parent.right
            anchors.rightMargin: Theme.spacing6
            anchors.verticalCenter: parent.verticalCenter
            title: qsTr("Q&A")
            shortcut: workspace.chordTexts.toggleQA ?? ""
            isActive: workspace.showQA
            ClickThrough.region: ClickThrough.Interactive
            onClicked: workspace.toggleQA()
        }
        // The screenshot just sent, for a moment.
        Rectangle {
            objectName: "thumbnail"
            anchors.centerIn: parent
            visible: thumbnail.status === Image.Ready && workspace.thumbnailSource.length > 0
            width: thumbnail.paintedWidth + 2
            height: thumbnail.paintedHeight + 2
            color: Theme.clear
            border.width: Theme.panelBorderWidth
            border.color: Theme.tabActiveBorder
            Image {
                id: thumbnail
                anchors.centerIn: parent
                width: Theme.thumbnailWidth
                height: Theme.workspaceHeaderHeight - 2 * Theme.spacing4
                fillMode: Image.PreserveAspectFit
                // Asked for at the size it is shown, not the screen's: a full-screen grab would otherwise
                // become a texture of several megabytes for a moment's thumbnail.
                sourceSize.width: width * Screen.devicePixelRatio
                sourceSize.height: height * Screen.devicePixelRatio
                asynchronous: false
                cache: false
                source: workspace.thumbnailSource
                Accessible.name: qsTr("Screenshot sent")
            }
        }
    }

    Item {
        id: paneArea
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true

        TranscriptContent {
            id: transcriptPane
            objectName: "transcriptPane"
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            width: Math.round((paneArea.width - (workspace.bothShown ? 1 : 0)) * workspace.transcriptShare)
            opacity: Math.min(1, 2 * workspace.transcriptShare)
            visible: width > 0
            model: workspace.transcripts
            ClickThrough.region: ClickThrough.ScrollOnly
        }
        Rectangle {
            objectName: "paneDivider"
            x: transcriptPane.x + transcriptPane.width
            anchors.verticalCenter: parent.verticalCenter
            width: 1
            height: Math.min(Theme.paneDividerHeight, paneArea.height)
            color: Theme.paneDivider
            visible: workspace.bothShown
        }
        QAContent {
            id: qaPane
            objectName: "qaPane"
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.right: parent.right
            width: Math.round((paneArea.width - (workspace.bothShown ? 1 : 0)) * workspace.qaShare)
            opacity: Math.min(1, 2 * workspace.qaShare)
            visible: width > 0
            qaState: workspace.qaState
            hotkeys: workspace.hotkeys
            questionRowHeight: Theme.questionRowHeight
            questionRowSpacing: 0
            visibleQuestionRows: Theme.visibleQuestionRows
            overflowRevealRows: Theme.overflowRevealRows
        }

        // Until something arrives, each pane says what will appear in it.
        Text {
            objectName: "transcriptEmptyHint"
            anchors.centerIn: transcriptPane
            width: Math.max(0, transcriptPane.width - 2 * Theme.spacing16 - 2 * Theme.spacing12)
            visible: transcriptPane.visible && transcriptPane.count === 0
            opacity: transcriptPane.opacity
            text: qsTr("What is said in the meeting shows here as it is heard: the other side on the left, "
                       + "you on the right.")
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.textTertiary
            font: Theme.font12Regular
        }
        Text {
            objectName: "qaEmptyHint"
            anchors.centerIn: qaPane
            width: Math.max(0, qaPane.width - 2 * Theme.spacing16 - 2 * Theme.spacing12)
            visible: qaPane.visible && qaPane.count === 0
            opacity: qaPane.opacity
            readonly property string solveKeys: workspace.chordTexts.solve ?? ""
            readonly property string screenshotKeys: workspace.chordTexts.screenshot ?? ""
            text: {
                const ways = []
                if (solveKeys.length > 0)
                    ways.push(qsTr("%1 answers the question in the transcript").arg(solveKeys))
                if (screenshotKeys.length > 0)
                    ways.push(ways.length > 0 ? qsTr("%1 the one on the screen").arg(screenshotKeys)
                                              : qsTr("%1 answers the question on the screen").arg(screenshotKeys))
                return ways.length > 0 ? qsTr("Questions and their answers show here. %1.").arg(ways.join(qsTr(", ")))
                                       : qsTr("Questions and their answers show here.")
            }
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.textTertiary
            font: Theme.font12Regular
        }
    }
}
