import QtQuick
import QtQuick.Controls.Basic
import Velnor.Views

// The transcript as chat bubbles, newest at the bottom. A new line scrolls to the bottom; a line that only
// grows does not.
ListView {
    id: list

    boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
    clip: true
    spacing: Theme.spacing8
    // The top and bottom insets are a header and a footer, so that the list's own end includes them.
    header: Item { height: Theme.spacing12 }
    footer: Item { height: Theme.spacing12 }
    leftMargin: Theme.spacing12
    rightMargin: Theme.spacing12
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
    Accessible.name: qsTr("Transcript")

    delegate: MessageBubble {
        id: line
        required property int index
        width: ListView.view.width - ListView.view.leftMargin - ListView.view.rightMargin
        // Read in the transcript's order, whichever line the list made first.
        onParentChanged: ViewRules.keepInReadingOrder(line)
        Component.onCompleted: ViewRules.keepInReadingOrder(line)
    }

    // The bottom of the last line (and the inset) at the bottom of the view. The list only estimates the
    // height of lines it has not laid out, so the end is asked of the list itself, before and after the eased
    // scroll.
    // How many times the list has scrolled to a new line.
    property int scrollsToEnd: 0

    function scrollToEnd(animated) {
        scrollsToEnd++
        const from = contentY
        const to = endContentY()
        if (!animated || from === to)
            return
        contentY = from
        scroll.from = from
        scroll.to = to
        scroll.restart()
    }

    NumberAnimation {
        id: scroll
        objectName: "transcriptScroll"
        target: list
        property: "contentY"
        duration: Theme.scrollMilliseconds
        easing.type: Easing.InOutQuad
        onFinished: list.positionViewAtEnd()
    }
    function endContentY() {
        positionViewAtEnd()
        return contentY
    }
    // A new line scrolls once the list has laid it out (several lines at once scroll once).
    onCountChanged: {
        if (count > 0)
            scrollSoon.restart()
    }
    Timer {
        id: scrollSoon
        interval: 0
        onTriggered: list.scrollToEnd(true)
    }
}
