import QtQuick

// The title of a settings section.
Text {
    color: Theme.textTertiary
    font: Theme.font11Bold
}
