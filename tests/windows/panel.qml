import QtQuick
import Velnor.Windows

// A workspace-like panel: a button, a scrolling list that only takes the wheel, a small button over the list
// and empty space everywhere else.
Item {
    id: root

    property int buttonClicks: 0
    property int overlapClicks: 0
    property bool regionsOn: true
    property alias listContentY: list.contentY
    property alias buttonX: button.x

    Rectangle {
        id: button
        x: 20; y: 20; width: 120; height: 40
        color: "steelblue"
        ClickThrough.region: root.regionsOn ? ClickThrough.Interactive : ClickThrough.None
        MouseArea {
            anchors.fill: parent
            onClicked: root.buttonClicks++
        }
    }

    Flickable {
        id: list
        x: 20; y: 100; width: 300; height: 200
        contentHeight: 4000
        clip: true
        ClickThrough.region: root.regionsOn ? ClickThrough.ScrollOnly : ClickThrough.None
        Rectangle {
            width: 300; height: 4000
            gradient: Gradient {
                GradientStop { position: 0; color: "orange" }
                GradientStop { position: 1; color: "purple" }
            }
        }
    }

    Rectangle {
        id: overlap
        x: 200; y: 250; width: 80; height: 30
        color: "white"
        ClickThrough.region: root.regionsOn ? ClickThrough.Interactive : ClickThrough.None
        MouseArea {
            anchors.fill: parent
            onClicked: root.overlapClicks++
        }
    }
}
