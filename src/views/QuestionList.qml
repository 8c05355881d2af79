import QtQuick
import Velnor.Views

// The list of questions of the answer pane: its rows read the answer state and their height from it.
ListView {
    property QAState qaState
    property real rowHeight
}
