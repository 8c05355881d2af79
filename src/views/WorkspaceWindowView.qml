import QtQuick
import Velnor.Views

// The root of the workspace panel: the workspace in its frame. The panel lets clicks through except on the
// tabs and the question list, and takes only the wheel over the transcript and the answer.
PanelFrame {
    id: root

    required property TranscriptModel transcripts
    required property QAState qaState
    property HotkeyBindings hotkeys
    // The application's panes, so its hotkeys reach them; a set of its own when none is given.
    property WorkspacePanes panes: WorkspacePanes {}

    cornerRadius: Theme.workspaceCornerRadius

    WorkspaceView {
        id: view
        objectName: "workspaceView"
        anchors.fill: parent
        transcripts: root.transcripts
        qaState: root.qaState
        hotkeys: root.hotkeys
        panes: root.panes
    }
}
