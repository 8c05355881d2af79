import QtQuick

// A thin line between settings sections.
Rectangle {
    implicitHeight: 1
    color: Theme.divider
}
