import QtQuick
import Velnor.Views

// The root of the workspace panel: the workspace in its frame. The panel lets clicks through except on the
// tabs and the question list, and takes only the wheel over the transcript and the answer.
PanelFrame {
    id: root

    required property TranscriptModel transcripts
    required property QAState qaState

    cornerRadius: Theme.workspaceCornerRadius

    WorkspaceView {
        objectName: "workspaceView"
        anchors.fill: parent
        transcripts: root.transcripts
        qaState: root.qaState
    }
}
