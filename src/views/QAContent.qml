import QtQuick
import QtQuick.Controls.Basic
import Velnor.Views
import Velnor.Windows

// The question-and-answer pane: the recent questions at the top (newest at the bottom, the selected one
// bright), the selected question's answer below.
Item {
    id: pane

    required property QAState qaState
    // The hotkey table, for the question list's hint.
    property HotkeyBindings hotkeys
    readonly property var keyCaps: hotkeys ? hotkeys.keyCaps : ({})
    readonly property var chordTexts: hotkeys ? hotkeys.chordTexts : ({})
    property real questionRowHeight: Theme.questionRowHeight
    property real questionRowSpacing: 0
    property real visibleQuestionRows: Theme.visibleQuestionRows
    property real overflowRevealRows: Theme.overflowRevealRows

    readonly property int count: qaState ? qaState.entries.count : 0
    readonly property int selectedIndex: qaState ? qaState.selectedIndex : 0

    SelectedAnswer {
        id: selected
        model: pane.qaState ? pane.qaState.entries : null
        index: pane.selectedIndex
    }

    // A finished or failed answer is told to assistive technology, with the question it answers.
    SelectedAnswer {
        id: newest
        model: pane.qaState ? pane.qaState.entries : null
        index: pane.count - 1
    }
    Announcer {
        id: answerAnnouncer
        objectName: "answerAnnouncer"
    }
    property bool wasAnswering: false
    Connections {
        target: pane.qaState
        function onStatusChanged() {
            const status = pane.qaState.status
            if (pane.wasAnswering && !status.answering) {
                if (status.failed)
                    answerAnnouncer.announce(qsTr("Answer failed: %1").arg(status.message))
                else if (newest.present)
                    answerAnnouncer.announce(qsTr("Answer ready: %1").arg(newest.title))
            }
            pane.wasAnswering = status.answering
        }
    }

    // The selection stays inside the list as it shrinks.
    onCountChanged: {
        if (!qaState)
            return
        qaState.selectedIndex = ViewRules.clampedQuestionIndex(qaState.selectedIndex, count)
        questions.showSelected(false)
    }
    Connections {
        target: pane.qaState
        function onSelectedIndexChanged() { questions.showSelected(true) }
    }

    Item {
        id: questionArea
        objectName: "questionArea"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: ViewRules.questionAreaHeight(pane.questionRowHeight, pane.visibleQuestionRows,
                                             pane.questionRowSpacing, pane.overflowRevealRows)
                + 2 * Theme.spacing2
        ClickThrough.region: ClickThrough.Interactive

        QuestionList {
            id: questions
            qaState: pane.qaState
            rowHeight: pane.questionRowHeight
            objectName: "questionList"
            anchors.fill: parent
            anchors.leftMargin: Theme.spacing16
            anchors.rightMargin: Theme.spacing16
            anchors.topMargin: Theme.spacing2
            anchors.bottomMargin: Theme.spacing2
            clip: true
            spacing: pane.questionRowSpacing
            boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
            // Rows sit at the bottom while they do not fill the view.
            topMargin: Math.max(0, height - contentHeight)
            model: pane.qaState ? pane.qaState.entries : null
            Accessible.name: qsTr("Questions")

            delegate: Item {
                id: questionRow
                required property int index
                required property string title
                // The list the row is in, with the answer state it shows.
                readonly property QuestionList list: ListView.view as QuestionList
                width: list.width - Theme.questionHintSpace
                height: list.rowHeight
                // Read in the list's order, whichever row the list made first.
                onParentChanged: ViewRules.keepInReadingOrder(questionRow)
                Component.onCompleted: ViewRules.keepInReadingOrder(questionRow)

                readonly property string shownTitle: ViewRules.questionRowTitle(list.qaState.entries,
                                                                                 questionRow.index,
                                                                                 questionRow.title)

                QuestionHistoryItem {
                    anchors.fill: parent
                    title: "- " + questionRow.shownTitle
                    isSelected: questionRow.index === questionRow.list.qaState.selectedIndex
                    isMuted: ViewRules.isQuestionRowMuted(questionRow.index, questionRow.list.count)
                    rowHeight: questionRow.list.rowHeight
                    Accessible.name: questionRow.shownTitle
                    onClicked: questionRow.list.qaState.selectedIndex = questionRow.index
                }
            }

            // The selected row at the bottom of the view, or as near as the list can scroll. Rows that
            // have just arrived are laid out first, so that the margin and the content height are the new
            // ones; the list itself keeps the position within its bounds.
            function showSelected(animated) {
                if (pane.selectedIndex < 0 || pane.selectedIndex >= pane.count)
                    return
                forceLayout()
                const from = contentY
                questionScroll.stop()
                positionViewAtIndex(pane.selectedIndex, ListView.End)
                if (animated && contentY !== from) {
                    questionScroll.from = from
                    questionScroll.to = contentY
                    contentY = from
                    questionScroll.restart()
                }
            }
            Component.onCompleted: showSelected(false)

            NumberAnimation {
                id: questionScroll
                target: questions
                property: "contentY"
                duration: Theme.scrollMilliseconds
                easing.type: Easing.InOutQuad
            }
        }
        QuestionShortcutHint {
            objectName: "questionShortcutHint"
            previousKeys: pane.keyCaps.previousQuestion ?? []
            nextKeys: pane.keyCaps.nextQuestion ?? []
            spokenText: qsTr("Previous question %1, next question %2").arg(pane.chordTexts.previousQuestion || qsTr("none"))
                        .arg(pane.chordTexts.nextQuestion || qsTr("none"))
            anchors.top: parent.top
            anchors.topMargin: 1
            anchors.right: parent.right
            anchors.rightMargin: Theme.spacing16
        }
    }

    Rectangle {
        id: divider
        anchors.top: questionArea.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Theme.divider
    }

    Flickable {
        id: answerArea
        objectName: "answerArea"
        anchors.top: divider.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        contentWidth: width
        contentHeight: answer.implicitHeight + 2 * Theme.spacing16
        boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        ClickThrough.region: ClickThrough.ScrollOnly
        Accessible.name: qsTr("Answer")

        Column {
            id: answer
            x: Theme.spacing16
            y: Theme.spacing16
            width: answerArea.width - 2 * Theme.spacing16
            spacing: Theme.spacing12

            Text {
                objectName: "failureLine"
                width: parent.width
                visible: pane.qaState !== null && pane.qaState.status.failed && pane.qaState.status.message.length > 0
                text: pane.qaState ? qsTr("Failed: %1").arg(ViewRules.shownText(pane.qaState.status.message)) : ""
                color: Theme.red
                font.family: Theme.fontFamily
                font.pixelSize: Theme.failureTextSize
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "answerTitle"
                width: parent.width
                visible: selected.present
                text: selected.title
                color: Theme.white
                font.family: Theme.fontFamily
                font.pixelSize: Theme.answerTitleSize
                font.weight: Font.DemiBold
                lineHeightMode: Text.FixedHeight
                lineHeight: font.pixelSize * Theme.lineHeightFactor + Theme.spacing3
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                objectName: "answerBody"
                width: parent.width
                visible: selected.present && selected.questionBody.length > 0
                text: selected.questionBody
                color: Theme.textSecondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.answerBodySize
                lineHeightMode: Text.FixedHeight
                lineHeight: font.pixelSize * Theme.lineHeightFactor + Theme.spacing3
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            // The prose as formatted text; it never loads anything and has nothing to click.
            Text {
                objectName: "answerText"
                width: parent.width
                visible: selected.present
                text: prose.html
                textFormat: Text.RichText
                color: Theme.white
                font.family: Theme.fontFamily
                font.pixelSize: Theme.answerTextSize
                wrapMode: Text.Wrap
                // Read as plain text, not as the markup it is drawn from.
                Accessible.role: Accessible.Paragraph
                Accessible.name: prose.plainText

                AnswerProse {
                    id: prose
                    markdown: selected.answerText
                    quoteColor: Theme.textSecondary
                    codeColor: Theme.codeText
                    codeBackground: Theme.codeBackground
                    monoFamily: Theme.monoFamily
                    lineSpacing: Theme.spacing4
                    fontPixelSize: Theme.answerTextSize
                }
            }
            CodeBlock {
                objectName: "codeBlock"
                width: parent.width
                visible: selected.present && selected.hasCode
                code: selected.codeBlock
            }
        }
    }
}
