// The answer state as the solve flows drive it and the workspace reads it: entries built from a
// solve stream, failures, selection, reset and the screenshot thumbnail.
#include "qa/QAState.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace std::chrono_literals;
using velnor::QAEntry;
using velnor::QAEntryModel;
using velnor::QAState;
using velnor::QAStatus;

// Registers std::optional<QString> with the meta-type system, so the data-driven tests can carry
// it in QVariant columns and read it back with QFETCH.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Encodes an 8×6 image filled with one colour as PNG bytes. Later tests check both the decoded
// size and the colour of pixel (0, 0), so those numbers come from here.
QByteArray pngOf(QColor color)
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Roles of every dataChanged the model sent, one list per signal.
QList<QList<int>> changedRoles(const QSignalSpy& spy, int expectedRow)
{
    QList<QList<int>> out;
    for (const QList<QVariant>& args : spy) {
        const auto top = args.at(0).value<QModelIndex>();
        const auto bottom = args.at(1).value<QModelIndex>();
        // If any signal covers a row other than the expected one, the whole result becomes the
        // single list {-1}. Role comparisons against it then fail instead of passing on a partial
        // list.
        if (top.row() != expectedRow || bottom.row() != expectedRow) {
            return {{-1}};
        }
        out.append(args.at(2).value<QList<int>>());
    }
    return out;
}

} // namespace

// Each test function gets a fresh QAState from init. A model tester watches the entry model the
// whole time, so any inconsistent insert, change or reset signal fails the running test on its
// own.
class TestQAState : public QObject {
    Q_OBJECT

    std::unique_ptr<QAState> state;
    // The tester holds the state's entry model, so it must be destroyed before the state. Both
    // cleanup and destroyedWhileThumbnailShows keep that order.
    std::unique_ptr<QAbstractItemModelTester> tester;

    // Copies one entry out of the state's entries() list, so later changes to the state do not
    // alter the copy held by a test.
    QAEntry entry(int row) const { return state->entries().at(row); }

private Q_SLOTS:
    // Qt Test runs init before every test function and before every data row. Each row therefore
    // starts with no entries, selection 0 and idle status.
    void init()
    {
        state = std::make_unique<QAState>();
        tester = std::make_unique<QAbstractItemModelTester>(
            state->entryModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    void cleanup()
    {
        // The tester is released before the state because it watches a model reached through the
        // state.
        tester.reset();
        state.reset();
        // A cancelled hide-thumbnail task wakes through a posted event and runs to its end there.
        QCoreApplication::sendPostedEvents();
    }

    void initialState()
    {
        QCOMPARE(state->entries().size(), 0);
        QCOMPARE(state->selectedIndex(), 0);
        QCOMPARE(state->status(), QAStatus::idle());
        QVERIFY(!state->thumbnailPreview());
        QVERIFY(state->property("thumbnailPreview").isNull());
    }

    // The calling order of one solve stream: start, question, pieces, done, end.
    void solveStreamBuildsOneEntry()
    {
        QSignalSpy statusSpy(state.get(), &QAState::statusChanged);
        QSignalSpy rowsSpy(state->entryModel(), &QAbstractItemModel::rowsInserted);
        const QUuid id = state->startEntry(QStringLiteral("Answering..."));
        QCOMPARE(state->status(), QAStatus::answering());
        QVERIFY(state->property("status").value<QAStatus>().isAnswering());
        QCOMPARE(rowsSpy.count(), 1);
        // Field order is id, title, question body, answer text, code block. A fresh entry has only
        // the placeholder title, with no body and no code block.
        QCOMPARE(entry(0),
                 (QAEntry{id, QStringLiteral("Answering..."), std::nullopt, QString(), std::nullopt}));
        QCOMPARE(state->entryModel()->data(state->entryModel()->index(0), QAEntryModel::TitleRole).toString(),
                 QStringLiteral("Answering..."));

        QSignalSpy dataSpy(state->entryModel(), &QAbstractItemModel::dataChanged);
        // Both the title and the body are trimmed of surrounding white space before they are
        // stored.
        state->updateQuestion(id, QStringLiteral("  Reverse a list \n"),
                              QStringLiteral(" How do I reverse a list? "));
        QCOMPARE(entry(0).title, QStringLiteral("Reverse a list"));
        QCOMPARE(entry(0).questionBody, std::optional(QStringLiteral("How do I reverse a list?")));

        // Deltas are added to a raw text, and the entry is parsed again from the whole text each
        // time. The [Answer] marker is dropped, and a fence split across two deltas ("```py" +
        // "thon") reads as "```python".
        state->appendDelta(id, QStringLiteral("[Answer]Use slicing:\n```py"));
        state->appendDelta(id, QStringLiteral("thon\nxs[::-1]\n"));
        QCOMPARE(entry(0).answerText, QStringLiteral("Use slicing:\n```python\nxs[::-1]"));
        // While the fence is still open, the code stays in the prose as plain text, trailing
        // newline trimmed, and no code block exists yet.
        QCOMPARE(entry(0).codeBlock, std::nullopt);
        state->appendDelta(id, QStringLiteral("```[/Answer]"));
        // Closing the fence and the [/Answer] marker moves "xs[::-1]" into the code block. The
        // prose keeps only "Use slicing:".
        QCOMPARE(entry(0).answerText, QStringLiteral("Use slicing:"));
        QCOMPARE(entry(0).codeBlock, std::optional(QStringLiteral("xs[::-1]")));
        QCOMPARE(
            state->entryModel()->data(state->entryModel()->index(0), QAEntryModel::CodeBlockRole).toString(),
            QStringLiteral("xs[::-1]"));

        // Each delta changed the one row, naming only the fields that changed.
        const QList<QList<int>> roles = changedRoles(dataSpy, 0);
        // Four signals arrive: one from updateQuestion and one from each of the three deltas. The
        // second delta changes the answer text alone; the third changes the answer text and the
        // code block.
        QCOMPARE(roles.size(), 4);
        // A title change also names DisplayRole, so views that show an entry by its display text
        // refresh too.
        QCOMPARE(roles.at(0),
                 (QList<int>{Qt::DisplayRole, QAEntryModel::TitleRole, QAEntryModel::QuestionBodyRole}));
        QCOMPARE(roles.at(1), QList<int>{QAEntryModel::AnswerTextRole});
        QCOMPARE(roles.at(3), (QList<int>{QAEntryModel::AnswerTextRole, QAEntryModel::CodeBlockRole}));

        // "done": the final record replaces whatever the pieces said.
        state->updateQuestion(id, QStringLiteral("Reverse a Python list"), QStringLiteral("How to reverse?"));
        // finalizeAnswer parses the full final text and replaces what the deltas built. It leaves
        // the status answering; only completeEntry ends it.
        state->finalizeAnswer(id, QStringLiteral("Slice it.\n```python\nxs[::-1]\n```\nOr call reverse()."));
        QCOMPARE(state->status(), QAStatus::answering());
        state->completeEntry(id);
        QCOMPARE(state->status(), QAStatus::idle());
        // Taking out the fenced block leaves the newlines around it. "Slice it.\n" plus "\nOr call
        // reverse()." gives the blank line between the two paragraphs.
        QCOMPARE(entry(0),
                 (QAEntry{id, QStringLiteral("Reverse a Python list"), QStringLiteral("How to reverse?"),
                          QStringLiteral("Slice it.\n\nOr call reverse()."), QStringLiteral("xs[::-1]")}));
        // Exactly two status changes happen: idle to answering at start, and answering to idle at
        // completion. The question, delta and finalize calls emit none.
        QCOMPARE(statusSpy.count(), 2);
        QCOMPARE(state->titles(), QStringList{QStringLiteral("Reverse a Python list")});
    }

    void updateQuestionKeepsOrClears_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<std::optional<QString>>("body");
        QTest::addColumn<QString>("expectedTitle");
        QTest::addColumn<std::optional<QString>>("expectedBody");

        const auto earlierBody = std::optional(QStringLiteral("Earlier body"));
        // The rows cover the rules of updateQuestion. An empty or white-space title keeps the
        // current one, a missing body keeps the stored body, and a white-space body clears it to
        // nullopt.
        QTest::newRow("empty title keeps the old one")
            << QString() << std::optional<QString>() << QStringLiteral("Answering...") << earlierBody;
        QTest::newRow("white-space title keeps the old one")
            << QStringLiteral(" \n\t") << std::optional<QString>() << QStringLiteral("Answering...")
            << earlierBody;
        QTest::newRow("no body keeps the body")
            << QStringLiteral("New") << std::optional<QString>() << QStringLiteral("New") << earlierBody;
        QTest::newRow("white-space body clears it")
            << QStringLiteral("New") << std::optional(QStringLiteral(" \n ")) << QStringLiteral("New")
            << std::optional<QString>();
    }

    void updateQuestionKeepsOrClears()
    {
        QFETCH(QString, title);
        QFETCH(std::optional<QString>, body);
        QFETCH(QString, expectedTitle);
        QFETCH(std::optional<QString>, expectedBody);

        const QUuid id = state->startEntry(QStringLiteral("Answering..."));
        // The white-space title here is ignored, so the title stays "Answering..." while the body
        // "Earlier body" is seeded for the second call.
        state->updateQuestion(id, QStringLiteral("  "), QStringLiteral("Earlier body"));
        state->updateQuestion(id, title, body);
        QCOMPARE(entry(0).title, expectedTitle);
        QCOMPARE(entry(0).questionBody, expectedBody);
    }

    void markFailed_data()
    {
        QTest::addColumn<QString>("partial");
        QTest::addColumn<bool>("withId");
        QTest::addColumn<QString>("expectedText");

        // Once trimmed, an empty answer is replaced by "Failed: " followed by the message. Partial
        // prose is kept as it is. With no id, only the status changes.
        QTest::newRow("empty entry shows the failure")
            << QString() << true << QStringLiteral("Failed: Request failed (500): boom");
        QTest::newRow("white-space answer counts as empty")
            << QStringLiteral(" \n") << true << QStringLiteral("Failed: Request failed (500): boom");
        QTest::newRow("partial prose stays")
            << QStringLiteral("Half an answer") << true << QStringLiteral("Half an answer");
        QTest::newRow("without an id the entry is untouched") << QString() << false << QString();
    }

    void markFailed()
    {
        QFETCH(QString, partial);
        QFETCH(bool, withId);
        QFETCH(QString, expectedText);

        const QUuid id = state->startEntry(QStringLiteral("Answering..."));
        // An empty delta leaves the answer empty, which is the case where the failure text is
        // shown.
        state->appendDelta(id, partial);
        const QString message = QStringLiteral("Request failed (500): boom");
        state->markFailed(withId ? std::optional(id) : std::nullopt, message);
        QCOMPARE(entry(0).answerText, expectedText);
        // The failed status carries the message, and the status compares equal only with a failed
        // status holding the same message.
        QCOMPARE(state->status(), QAStatus::failed(message));
        QCOMPARE(state->status().message(), message);

        // failed lasts until the next start.
        state->startEntry(QStringLiteral("Answering..."));
        QCOMPARE(state->status(), QAStatus::answering());
    }

    // None of the per-entry calls below matches the stranger id. So neither the entry nor the
    // model changes, and no dataChanged signal is sent.
    void unknownIdChangesNoEntry()
    {
        const QUuid id = state->startEntry(QStringLiteral("Answering..."));
        state->appendDelta(id, QStringLiteral("kept"));
        const QAEntry before = entry(0);
        QSignalSpy dataSpy(state->entryModel(), &QAbstractItemModel::dataChanged);

        const QUuid stranger = QUuid::createUuid();
        state->updateQuestion(stranger, QStringLiteral("Other"), QStringLiteral("Other body"));
        state->appendDelta(stranger, QStringLiteral("more"));
        state->finalizeAnswer(stranger, QStringLiteral("final"));
        state->markFailed(stranger, QStringLiteral("boom"));
        QCOMPARE(entry(0), before);
        QCOMPARE(dataSpy.count(), 0);

        // Completing an unknown entry still ends answering.
        state->startEntry(QStringLiteral("Answering..."));
        // completeEntry resets the status to idle even when its id matches no entry.
        state->completeEntry(stranger);
        QCOMPARE(state->status(), QAStatus::idle());
    }

    void selection()
    {
        QSignalSpy selectionSpy(state.get(), &QAState::selectedIndexChanged);
        // With no entries, both moves keep the index at 0 and emit no selectedIndexChanged.
        state->selectNextQuestion();
        state->selectPreviousQuestion();
        QCOMPARE(state->selectedIndex(), 0);
        QCOMPARE(selectionSpy.count(), 0);

        for (int i = 0; i < 5; ++i) {
            state->startEntry(QStringLiteral("Answering..."));
        }
        // Each startEntry selects its own new row, so five starts leave index 4.
        // selectNextQuestion stays at the last row instead of going past it.
        QCOMPARE(state->selectedIndex(), 4);
        state->selectNextQuestion();
        QCOMPARE(state->selectedIndex(), 4);
        for (int i = 0; i < 3; ++i) {
            // Three steps back from 4 give 1.
            state->selectPreviousQuestion();
        }
        QCOMPARE(state->selectedIndex(), 1);

        // A new entry is always selected, even while the user looks at an older one.
        state->startEntry(QStringLiteral("Answering..."));
        QCOMPARE(state->selectedIndex(), 5);

        state->setSelectedIndex(0);
        // selectPreviousQuestion stays at 0 at the first row.
        state->selectPreviousQuestion();
        QCOMPARE(state->selectedIndex(), 0);
        // setProperty returns true, so selectedIndex is writable through the meta-object as well
        // as through the setter.
        QVERIFY(state->setProperty("selectedIndex", 2));
        QCOMPARE(state->selectedIndex(), 2);
    }

    void resetEmptiesEverythingAtOnce()
    {
        const QUuid id = state->startEntry(QStringLiteral("Answering..."));
        state->appendDelta(id, QStringLiteral("text"));
        state->startEntry(QStringLiteral("Answering..."));
        state->markFailed(std::nullopt, QStringLiteral("boom"));
        // A ten-second duration keeps the thumbnail on show until reset removes it.
        state->showThumbnail(pngOf(Qt::red), 10s);
        QVERIFY(state->thumbnailPreview());

        QSignalSpy thumbnailSpy(state.get(), &QAState::thumbnailPreviewChanged);
        QSignalSpy resetSpy(state->entryModel(), &QAbstractItemModel::modelReset);
        // One reset empties the entries with a single modelReset, clears the selection, status and
        // thumbnail, and sends one thumbnailPreviewChanged.
        state->reset();
        QCOMPARE(resetSpy.count(), 1);
        QCOMPARE(state->entryModel()->rowCount(), 0);
        QCOMPARE(state->selectedIndex(), 0);
        QCOMPARE(state->status(), QAStatus::idle());
        QVERIFY(!state->thumbnailPreview());
        QCOMPARE(thumbnailSpy.count(), 1);

        // The old raw answer is gone with its entry.
        state->completeEntry(id);
        QCOMPARE(state->entries().size(), 0);
    }

    void thumbnailHidesAfterItsDuration()
    {
        QSignalSpy spy(state.get(), &QAState::thumbnailPreviewChanged);
        // Bytes that do not decode as an image show nothing when no preview exists, and emit no
        // signal.
        state->showThumbnail(QByteArray("not an image"), 50ms);
        QVERIFY(!state->thumbnailPreview());
        QCOMPARE(spy.count(), 0);

        state->showThumbnail(pngOf(Qt::red), 50ms);
        QVERIFY(state->thumbnailPreview());
        QCOMPARE(state->thumbnailPreview()->image.size(), QSize(8, 6));
        // The thumbnailPreview property hands out the same preview, identified by the same id,
        // through QVariant.
        const auto preview = state->property("thumbnailPreview").value<velnor::ThumbnailPreview>();
        QCOMPARE(preview.id, state->thumbnailPreview()->id);

        // Bytes that do not decode leave the preview on show.
        state->showThumbnail(QByteArray("still not an image"), 50ms);
        QVERIFY(state->thumbnailPreview());

        // The count of 2 is one show and one hide. So the undecodable call in between emitted
        // nothing, and the hide came from the 50 ms timer.
        QVERIFY(spy.wait());
        QVERIFY(!state->thumbnailPreview());
        QCOMPARE(spy.count(), 2);
    }

    // A second screenshot within the first one's time replaces its preview; the first timer never
    // hides the second preview. (Timers never fire early, so the hide cannot come before the
    // second preview's own time.)
    void newerThumbnailIsNotHiddenByTheOlderTimer()
    {
        // The first preview's 20 ms timer runs out long before the second preview's 300 ms time.
        state->showThumbnail(pngOf(Qt::red), 20ms);
        const QUuid first = state->thumbnailPreview()->id;

        QSignalSpy spy(state.get(), &QAState::thumbnailPreviewChanged);
        QElapsedTimer sinceSecond;
        sinceSecond.start();
        state->showThumbnail(pngOf(Qt::blue), 300ms);
        // Replacing a shown preview sends one change and gives the new preview a new id.
        QCOMPARE(spy.count(), 1);
        QVERIFY(state->thumbnailPreview()->id != first);
        QCOMPARE(state->thumbnailPreview()->image.pixelColor(0, 0), QColor(Qt::blue));

        // The first signal after the replacement must be the hide of the second preview. The first
        // timer's expiry removes nothing.
        QVERIFY(spy.wait(5000));
        QVERIFY(!state->thumbnailPreview());
        QCOMPARE(spy.count(), 2);
        // At least 300 ms must have passed since the second show, which ties the hide to the
        // second preview's own timer.
        QVERIFY2(sinceSecond.elapsed() >= 300, qPrintable(QString::number(sinceSecond.elapsed())));
    }

    // On the way out the thumbnail goes at once; its timer's task, cancelled, ends with the posted events
    // (the sanitizer build finds it if it does not).
    void hiddenWhileItsTimerRuns()
    {
        // An hour-long duration means only hideThumbnail can remove the preview within the test.
        state->showThumbnail(pngOf(Qt::red), std::chrono::hours(1));
        QVERIFY(state->thumbnailPreview());
        state->hideThumbnail();
        QVERIFY(!state->thumbnailPreview());
        // Delivering the posted events lets the cancelled timer task run to its end before the
        // test returns.
        QCoreApplication::sendPostedEvents();
    }

    void destroyedWhileThumbnailShows()
    {
        // The 30 ms timer is still pending when the state is destroyed below.
        state->showThumbnail(pngOf(Qt::red), 30ms);
        tester.reset();
        state.reset();
        // The task, cancelled with the state, wakes through a posted event and ends without it.
        QCoreApplication::sendPostedEvents();
    }
};

// Runs the tests under a QCoreApplication, with no GUI application; the PNG encoding and decoding
// in these tests need none.
QTEST_GUILESS_MAIN(TestQAState)
#include "tst_qastate.moc"
