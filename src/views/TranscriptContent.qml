import QtQuick
import QtQuick.Controls.Basic

// The transcript as chat bubbles, newest at the bottom. A new line scrolls to the bottom; a line that only
// grows does not.
ListView {
    id: list

    boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
    clip: true
    spacing: Theme.spacing8
    topMargin: Theme.spacing12
    bottomMargin: Theme.spacing12
    leftMargin: Theme.spacing12
    rightMargin: Theme.spacing12
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
    Accessible.name: "Transcript"

    delegate: MessageBubble {
        width: ListView.view.width - ListView.view.leftMargin - ListView.view.rightMargin
    }

    // The bottom of the last line at the bottom of the view.
    function scrollToEnd(animated) {
        const end = Math.max(originY + contentHeight + bottomMargin - height, originY - topMargin)
        if (animated) {
            scroll.to = end
            scroll.restart()
        } else {
            contentY = end
        }
    }

    NumberAnimation {
        id: scroll
        target: list
        property: "contentY"
        duration: Theme.scrollMilliseconds
        easing.type: Easing.InOutQuad
    }
    onCountChanged: {
        if (count > 0)
            Qt.callLater(scrollToEnd, true)
    }
}
