import QtQuick
import Velnor.Views

// The root of the workspace panel: the workspace in its frame. The panel lets clicks through except on the
// tabs and the question list, and takes only the wheel over the transcript and the answer.
PanelFrame {
    id: root

    required property TranscriptModel transcripts
    required property QAState qaState

    cornerRadius: Theme.workspaceCornerRadius

    // Both panes show again, as at the start of a session: a pane hidden in one session is not carried
    // into the next.
    function showBothPanes() {
        view.showTranscript = true
        view.showQA = true
    }

    WorkspaceView {
        id: view
        objectName: "workspaceView"
        anchors.fill: parent
        transcripts: root.transcripts
        qaState: root.qaState
    }
}
