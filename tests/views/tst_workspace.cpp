// The workspace on a real X server over a real transcript and answer state: tabs and pane toggles, the four
// hotkey signals, question rows and selection, the answer's parts, transcript scrolling, the click-through
// regions, the thumbnail and copying code.
#include "ViewTestKit.h"
#include "WindowTestKit.h"
#include "config/HotkeyBindings.h"
#include "qa/QAState.h"
#include "speech/TranscriptModel.h"
#include "views/ViewsSetup.h"
#include "views/WorkspacePanes.h"
#include "windows/FloatingPanel.h"
#include "windows/PanelManager.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace velnor;
using velnor::test::findItem;

class TestWorkspace : public QObject {
    Q_OBJECT

private:
    QQmlEngine m_engine;
    TranscriptModel m_transcripts;
    QAState m_qa;
    QTemporaryDir m_home;
    std::unique_ptr<HotkeyBindings> m_hotkeys;
    std::unique_ptr<WorkspacePanes> m_panes;
    QPointer<FloatingPanel> m_panel;

    QQuickItem* root() const { return m_panel->rootObject(); }
    QQuickItem* item(const char* name) const { return findItem(root(), QString::fromLatin1(name)); }
    QQuickItem* workspace() const { return item("workspaceView"); }
    bool showTranscript() const { return workspace()->property("showTranscript").toBool(); }
    bool showQA() const { return workspace()->property("showQA").toBool(); }
    void click(QQuickItem* target) { QVERIFY(test::clickCentre(m_panel, target)); }
    QUuid addEntry(const QString& title, std::optional<QString> body = {},
                   const QString& answer = "An answer.")
    {
        const QUuid id = m_qa.startEntry(title);
        m_qa.updateQuestion(id, title, body);
        m_qa.finalizeAnswer(id, answer);
        m_qa.completeEntry(id);
        return id;
    }
    // Where the top of question row i is, in the question list's coordinates (NaN when it is not made).
    qreal questionRowTop(int i) const
    {
        QQuickItem* list = item("questionList");
        const QString title = QStringLiteral("- ") + m_qa.entries().value(i).title;
        for (QQuickItem* row : test::visibleItemsOfType(list, "QuestionHistoryItem")) {
            if (row->property("title").toString() == title)
                return row->mapToItem(list, QPointF(0, 0)).y();
        }
        return qQNaN();
    }
    // The question rows' title texts, in order.
    QList<QQuickItem*> questionTitles() const
    {
        QList<QQuickItem*> titles;
        for (QQuickItem* row : test::visibleItemsOfType(item("questionList"), "QuestionHistoryItem"))
            titles.append(findItem(row, "questionTitle"));
        std::sort(titles.begin(), titles.end(), [](QQuickItem* a, QQuickItem* b) {
            return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
        });
        return titles;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!test::onX11())
            QSKIP("needs the test X server (DISPLAY)");
        test::prepareViewEngine(m_engine);
        installViewImageProviders(m_engine, &m_qa);
    }
    void init()
    {
        // Any warning of the views (a failed binding, a type error) fails the test.
        QTest::failOnWarning(QRegularExpression("qrc:/qt/qml/Velnor/Views/"));
        m_qa.reset();
        m_transcripts.clear();
        m_hotkeys = std::make_unique<HotkeyBindings>(
            std::make_unique<QSettings>(m_home.filePath("hotkeys.ini"), QSettings::IniFormat));
        m_panes = std::make_unique<WorkspacePanes>();
        QString error;
        m_panel = test::loadViewPanel(m_engine, QStringLiteral("workspace"), QSize(900, 520), true,
                                      QStringLiteral("WorkspaceWindowView"),
                                      {{"transcripts", QVariant::fromValue(&m_transcripts)},
                                       {"qaState", QVariant::fromValue(&m_qa)},
                                       {"hotkeys", QVariant::fromValue(m_hotkeys.get())},
                                       {"panes", QVariant::fromValue(m_panes.get())}},
                                      &error);
        QVERIFY2(m_panel, qPrintable(error));
        m_panel->setPosition(100, 100);
        m_panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_panel));
    }
    void cleanup()
    {
        PanelManager::shared().closeAndRemove(QStringLiteral("workspace"));
        QFile::remove(m_home.filePath("hotkeys.ini"));
    }

    // An empty workspace says what will show in each pane; the hints go as lines and answers arrive.
    void emptyPanesSayWhatComes()
    {
        QQuickItem* transcriptHint = item("transcriptEmptyHint");
        QQuickItem* qaHint = item("qaEmptyHint");
        QVERIFY(transcriptHint->isVisible());
        QVERIFY(qaHint->isVisible());
        QVERIFY(transcriptHint->property("text").toString().contains("as it is heard"));
        QCOMPARE(qaHint->property("text").toString(),
                 "Questions and their answers show here. Ctrl ⇧ ⏎ answers the question in the transcript, "
                 "Ctrl ⇧ H the one on the screen.");
        m_transcripts.applyResult("Hello there.", TranscriptSource::speaker, true);
        QTRY_VERIFY(!transcriptHint->isVisible());
        QVERIFY(qaHint->isVisible());
        addEntry("Two sum");
        QTRY_VERIFY(!qaHint->isVisible());
        m_qa.reset();
        m_transcripts.clear();
        QTRY_VERIFY(transcriptHint->isVisible() && qaHint->isVisible());
    }

    void tabs()
    {
        QQuickItem* transcriptTab = item("transcriptTab");
        QQuickItem* qaTab = item("qaTab");
        QCOMPARE(findItem(transcriptTab, "tabTitle")->property("text").toString(), "Transcript");
        QCOMPARE(findItem(transcriptTab, "tabShortcut")->property("text").toString(), "Ctrl Alt ⇧ 1");
        QCOMPARE(findItem(qaTab, "tabTitle")->property("text").toString(), "Q&A");
        QCOMPARE(findItem(qaTab, "tabShortcut")->property("text").toString(), "Ctrl Alt ⇧ 2");
        QVERIFY(transcriptTab->property("isActive").toBool());
        // Clicking a tab hides its pane while the other shows; the lone pane's tab does nothing.
        click(transcriptTab);
        QVERIFY(!showTranscript());
        QVERIFY(!transcriptTab->property("isActive").toBool());
        QCOMPARE(findItem(transcriptTab, "tabTitle")->property("color").value<QColor>(),
                 QColor(255, 255, 255, 153));
        click(qaTab);
        QVERIFY(showQA());
        QTRY_COMPARE(item("qaPane")->width(), workspace()->width());
        QCOMPARE(item("qaPane")->x(), 0.0);
        QTRY_VERIFY(!item("transcriptPane")->isVisible());
        QVERIFY(!item("paneDivider")->isVisible());
        click(transcriptTab);
        QVERIFY(showTranscript());
        QTRY_COMPARE(item("qaPane")->width(), qRound((workspace()->width() - 1) / 2));
        QTRY_COMPARE(item("transcriptPane")->width(), item("qaPane")->width());
        QVERIFY(item("paneDivider")->isVisible());
    }

    // The panes are the application's: what its hotkeys toggle shows at once. The hints follow the hotkey
    // table as the user rebinds it.
    void panesAndHintsFollowTheApplication()
    {
        m_panes->toggleQA();
        QVERIFY(showTranscript());
        QVERIFY(!showQA());
        QTRY_VERIFY(!item("qaPane")->isVisible());
        m_panes->toggleTranscript(); // the lone pane stays
        QVERIFY(showTranscript());
        m_panes->toggleQA();
        QVERIFY(showQA());

        QQuickItem* hint = item("questionShortcutHint");
        QQuickItem* hintText = findItem(hint, "questionShortcutText");
        QCOMPARE(hintText->property("text").toString(), "Ctrl Alt ⇧ U/O");
        QVERIFY(m_hotkeys->setChord(HotkeyBindings::Action::toggleQA, {Qt::Key_F7, Qt::MetaModifier}));
        QCOMPARE(findItem(item("qaTab"), "tabShortcut")->property("text").toString(), "Super F7");
        QVERIFY(m_hotkeys->setChord(HotkeyBindings::Action::nextQuestion, {Qt::Key_Down, Qt::AltModifier}));
        QCOMPARE(hintText->property("text").toString(), "Ctrl Alt ⇧ U · Alt ↓");
        QVERIFY(m_hotkeys->setChord(HotkeyBindings::Action::previousQuestion, {}));
        QCOMPARE(hintText->property("text").toString(), "Alt ↓");
        QVERIFY(m_hotkeys->setChord(HotkeyBindings::Action::nextQuestion, {}));
        QVERIFY(!hint->isVisible());
        QVERIFY(m_hotkeys->setChord(HotkeyBindings::Action::toggleTranscript, {}));
        QVERIFY(!findItem(item("transcriptTab"), "tabShortcut")->isVisible());
    }

    void questionRows()
    {
        for (const char* title : {"First", "Second", "Third", "Fourth"})
            addEntry(QString::fromLatin1(title));
        m_qa.setSelectedIndex(0);
        QTRY_COMPARE(questionTitles().size(), 4);
        const QList<QQuickItem*> titles = questionTitles();
        QCOMPARE(titles.at(0)->property("text").toString(), "- First");
        const QColor tertiary(255, 255, 255, 102);
        const QColor secondary(255, 255, 255, 153);
        // Row 0 is old but selected: white and semibold. Row 1 is muted; rows 2 and 3 are not.
        QCOMPARE(titles.at(0)->property("color").value<QColor>(), QColor(Qt::white));
        QCOMPARE(titles.at(0)->property("font").value<QFont>().weight(), QFont::DemiBold);
        QCOMPARE(titles.at(1)->property("color").value<QColor>(), tertiary);
        QCOMPARE(titles.at(2)->property("color").value<QColor>(), secondary);
        QCOMPARE(titles.at(3)->property("color").value<QColor>(), secondary);
        QCOMPARE(titles.at(3)->property("font").value<QFont>().weight(), QFont::Normal);

        // The question area shows 3 whole rows; with the first row selected it sits at the top, and the
        // user clicks the third row in view.
        QQuickItem* list = item("questionList");
        QCOMPARE(list->height(), 18 * 3);
        QTRY_VERIFY(qAbs(questionRowTop(0)) < 0.5);
        click(titles.at(2));
        QCOMPARE(m_qa.selectedIndex(), 2);
        QCOMPARE(item("answerTitle")->property("text").toString(), "Third");
    }

    // Rows that arrive in one go, then a selection: the selected row ends up fully in view, at the bottom
    // of the list unless the list cannot scroll that far; the rows above it show whole.
    void rowsInOneGo_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("selected");
        QTest::addColumn<qreal>("selectedTop");
        QTest::addColumn<qreal>("firstTop");
        const qreal h = 18 * 3;
        QTest::newRow("four, the first selected: the list stops at its top") << 4 << 0 << 0.0 << 0.0;
        QTest::newRow("four, the newest selected") << 4 << 3 << h - 18 << h - 4 * 18;
        QTest::newRow("six, the fourth selected") << 6 << 3 << h - 18 << h - 4 * 18;
        QTest::newRow("two: they sit at the bottom") << 2 << 0 << h - 2 * 18 << h - 2 * 18;
        QTest::newRow("one") << 1 << 0 << h - 18 << h - 18;
    }
    void rowsInOneGo()
    {
        QFETCH(int, rows);
        QFETCH(int, selected);
        QFETCH(qreal, selectedTop);
        QFETCH(qreal, firstTop);
        for (int i = 0; i < rows; ++i)
            addEntry(QStringLiteral("Question %1").arg(i));
        m_qa.setSelectedIndex(selected);
        QQuickItem* list = item("questionList");
        const auto near = [](qreal a, qreal b) { return qAbs(a - b) < 0.5; };
        QTRY_VERIFY2(near(questionRowTop(selected), selectedTop),
                     qPrintable(QStringLiteral("row %1 at %2").arg(selected).arg(questionRowTop(selected))));
        QTRY_VERIFY(!list->property("moving").toBool());
        QVERIFY(questionRowTop(selected) >= -0.5);
        QVERIFY(questionRowTop(selected) + 18 <= list->height() + 0.5);
        QVERIFY2(near(questionRowTop(0), firstTop),
                 qPrintable(QStringLiteral("row 0 at %1").arg(questionRowTop(0))));
        // No row in view is cut by the list's top or bottom edge.
        for (QQuickItem* row : test::visibleItemsOfType(list, "QuestionHistoryItem")) {
            const qreal top = row->mapToItem(list, QPointF(0, 0)).y();
            if (top + row->height() <= 0.5 || top >= list->height() - 0.5)
                continue;
            QVERIFY2(top >= -0.5 && top + row->height() <= list->height() + 0.5,
                     qPrintable(QStringLiteral("%1 at %2").arg(row->property("title").toString()).arg(top)));
        }
    }

    // Questions asked twice, and screenshots whose question has the same title, can be told apart; the
    // answer keeps the question's own title.
    void equalTitles()
    {
        for (const char* title : {"Question from the screenshot", "Two sum", "Question from the screenshot",
                                  "Question from the screenshot"})
            addEntry(QString::fromLatin1(title));
        m_qa.setSelectedIndex(1);
        QTRY_COMPARE(questionTitles().size(), 4);
        QStringList shown;
        for (QQuickItem* title : questionTitles())
            shown.append(title->property("text").toString());
        QCOMPARE(shown,
                 (QStringList{"- Question from the screenshot", "- Two sum",
                              "- Question from the screenshot (2)", "- Question from the screenshot (3)"}));
        m_qa.setSelectedIndex(3);
        QCOMPARE(item("answerTitle")->property("text").toString(), "Question from the screenshot");
    }

    // The selected row sits at the bottom of the question list, the rows above it whole.
    void selectedRowAtTheBottom()
    {
        for (int i = 0; i < 6; ++i)
            addEntry(QStringLiteral("Question %1").arg(i));
        QQuickItem* list = item("questionList");
        const auto rowBottom = [&](int index) {
            for (QQuickItem* row : test::visibleItemsOfType(list, "QuestionHistoryItem")) {
                if (row->property("title").toString() == QStringLiteral("- Question %1").arg(index))
                    return row->mapToItem(list, QPointF(0, row->height())).y();
            }
            return -1.0;
        };
        const auto near = [](qreal a, qreal b) { return qAbs(a - b) < 0.5; };
        QTRY_VERIFY(near(rowBottom(5), list->height()));
        m_qa.setSelectedIndex(3);
        QTRY_VERIFY(near(rowBottom(3), list->height()));
        QVERIFY(near(rowBottom(2), list->height() - 18));
        // Near the top the list cannot scroll further: the first row stays at the top.
        m_qa.setSelectedIndex(0);
        QTRY_VERIFY(near(rowBottom(0), 18));
    }

    void answerParts()
    {
        addEntry("Two sum", QString("Find two numbers that add up to a target."),
                 "Use a hash map.\n\n```python\nseen = {}\n```");
        QCOMPARE(item("answerTitle")->property("text").toString(), "Two sum");
        QVERIFY(item("answerBody")->isVisible());
        QCOMPARE(item("answerBody")->property("text").toString(),
                 "Find two numbers that add up to a target.");
        QVERIFY(item("answerText")->property("text").toString().contains("Use a hash map."));
        QVERIFY(item("codeBlock")->isVisible());
        QCOMPARE(findItem(item("codeBlock"), "codeText")->property("text").toString(), "seen = {}");
        QVERIFY(!item("failureLine")->isVisible());

        // A body that repeats the title is not shown; an answer without code has no code block.
        addEntry("Reverse a list", QString("Reverse a list"), "Turn the pointers around.");
        QCOMPARE(item("answerTitle")->property("text").toString(), "Reverse a list");
        QVERIFY(!item("answerBody")->isVisible());
        QVERIFY(!item("codeBlock")->isVisible());

        // A failure shows its red line above the selected entry's content.
        m_qa.markFailed(std::nullopt, "The relay could not be reached.");
        QVERIFY(item("failureLine")->isVisible());
        QCOMPARE(item("failureLine")->property("text").toString(), "Failed: The relay could not be reached.");
        QCOMPARE(item("failureLine")->property("color").value<QColor>(), QColor(0xff, 0x3b, 0x30));
        QVERIFY(item("answerTitle")->isVisible());
    }

    // The prose shows formatted, not as Markdown, also while it streams in.
    void formattedProse()
    {
        const QUuid id = m_qa.startEntry("Two sum");
        const QString answer =
            "> **Offline demo answer** from the devstack\n\n- Keep a `hash map`\n- One pass";
        for (qsizetype at = 0; at < answer.size(); at += 7)
            m_qa.appendDelta(id, answer.mid(at, 7));
        QQuickItem* text = item("answerText");
        QCOMPARE(text->property("textFormat").toInt(), int(Qt::RichText));
        QTRY_VERIFY(text->property("text").toString().contains("One pass"));
        const QString shown = text->property("text").toString();
        QVERIFY2(!shown.contains("**") && !shown.contains('`') && !shown.contains("&gt;"), qPrintable(shown));
        QVERIFY(shown.contains("font-weight:600"));
        // The quote and the two list items are lines of their own.
        QTRY_VERIFY(text->implicitHeight() >= 3 * 12);
    }

    void copyCode()
    {
        addEntry("Two sum", {}, "Like this:\n\n```python\nseen = {}\nreturn None\n```");
        QGuiApplication::clipboard()->clear();
        QQuickItem* copy = findItem(item("codeBlock"), "copyCodeButton");
        QQuickItem* copied = findItem(item("codeBlock"), "copiedLabel");
        QVERIFY(!copied->isVisible());
        click(copy);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), "seen = {}\nreturn None");
        // The button says it worked, for a moment.
        QVERIFY(copied->isVisible());
        QCOMPARE(findItem(copy, "copyCodeIcon")->property("symbol").toString(), "object-select");
        QTRY_VERIFY(!copied->isVisible());
        QCOMPARE(findItem(copy, "copyCodeIcon")->property("symbol").toString(), "edit-copy");
    }

    // A new line scrolls to the bottom; a partial line that grows does not.
    void transcriptScrolling()
    {
        auto* list = qobject_cast<QQuickItem*>(item("transcriptPane"));
        for (int i = 0; i < 30; ++i)
            m_transcripts.applyResult(QStringLiteral("Line %1 of the meeting").arg(i),
                                      i % 2 ? TranscriptSource::mic : TranscriptSource::speaker, true);
        // The newest line's bottom sits at the bottom of the view, above the 12 px inset.
        const auto atEnd = [&] {
            const auto rows = test::visibleItemsOfType(list, "MessageBubble");
            const auto last = std::max_element(rows.begin(), rows.end(),
                                               [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
            if (last == rows.end() || (*last)->property("content") != m_transcripts.lines().last().content)
                return false;
            const qreal bottom = (*last)->mapToItem(list, QPointF(0, (*last)->height())).y();
            return qAbs(bottom - (list->height() - 12)) < 1;
        };
        QTRY_VERIFY(atEnd());
        const int scrolls = list->property("scrollsToEnd").toInt() + 1;
        m_transcripts.applyResult("A partial", TranscriptSource::mic, false);
        QTRY_COMPARE(list->property("scrollsToEnd").toInt(), scrolls);
        QTRY_VERIFY(atEnd());
        QObject* scroll = list->findChild<QObject*>("transcriptScroll");
        QVERIFY(scroll);
        QTRY_VERIFY(!scroll->property("running").toBool());
        list->setProperty("contentY", 0);
        m_transcripts.applyResult("A partial that grows and grows", TranscriptSource::mic, false);
        m_transcripts.applyResult("A partial that grows and grows, and is final", TranscriptSource::mic,
                                  true);
        // A scroll starts on the next turn of the event loop, if at all.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(list->property("scrollsToEnd").toInt(), scrolls);
        m_transcripts.applyResult("The other party answers", TranscriptSource::speaker, true);
        QTRY_VERIFY(atEnd());

        // The user's lines sit at the right in blue, the other party's at the left in grey.
        const auto bubbles = test::visibleItemsOfType(list, "MessageBubble");
        QVERIFY(bubbles.size() > 2);
        for (QQuickItem* row : bubbles) {
            QQuickItem* bubble = findItem(row, "bubble");
            const bool mic = row->property("isMic").toBool();
            if (mic)
                QCOMPARE(bubble->x() + bubble->width(), row->width());
            else
                QCOMPARE(bubble->x(), 0.0);
        }
    }

    void clickThroughRegions()
    {
        addEntry("Two sum");
        m_transcripts.applyResult("Hello", TranscriptSource::speaker, true);
        const auto rectOf = [&](const char* name) {
            QQuickItem* i = item(name);
            return QRectF(i->mapToScene({0, 0}), i->size());
        };
        QTRY_VERIFY(m_panel->reportedRegions().interactiveRects.contains(rectOf("transcriptTab")));
        const ClickThroughRegions& regions = m_panel->reportedRegions();
        QTRY_VERIFY(regions.interactiveRects.contains(rectOf("qaTab")));
        QTRY_VERIFY(regions.interactiveRects.contains(rectOf("questionArea")));
        QTRY_VERIFY(regions.scrollOnlyRects.contains(rectOf("transcriptPane")));
        QTRY_VERIFY(regions.scrollOnlyRects.contains(rectOf("answerArea")));
        // Empty space in the header lets clicks through.
        const QPointF gap = rectOf("transcriptTab").topRight() + QPointF(150, 5);
        QVERIFY(!regions.interactiveHit(gap) && !regions.scrollOnlyHit(gap));
    }

    void thumbnailShowsForAMoment()
    {
        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        QVERIFY(!item("thumbnail")->isVisible());
        m_qa.showThumbnail(png, std::chrono::milliseconds(400));
        QTRY_VERIFY(item("thumbnail")->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!item("thumbnail")->isVisible(), 5000);
    }
};

VELNOR_WINDOW_TEST_MAIN(TestWorkspace)
#include "tst_workspace.moc"
