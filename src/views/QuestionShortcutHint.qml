import QtQuick
import Velnor.Views

// The badge that names the two question-stepping hotkeys, as the hotkey table has them ("Ctrl Alt ⇧ U/O");
// it shows nothing when neither has a chord.
Rectangle {
    id: hint

    // The key caps of each chord.
    property var previousKeys: []
    property var nextKeys: []
    // The chords in words, for assistive technology.
    property string spokenText

    visible: label.text.length > 0
    implicitWidth: label.implicitWidth + 2 * Theme.spacing6
    implicitHeight: label.implicitHeight + 2 * Theme.spacing3
    radius: Theme.spacing6
    color: Theme.hintBackground
    border.width: Theme.hintBorderWidth
    border.color: Theme.panelBorder
    Accessible.name: spokenText

    Text {
        id: label
        objectName: "questionShortcutText"
        anchors.centerIn: parent
        text: ViewRules.chordPairText(hint.previousKeys, hint.nextKeys)
        color: Theme.textSecondary
        font.family: Theme.monoFamily
        font.pixelSize: Theme.hintTextSize
        font.weight: Font.DemiBold
    }
}
