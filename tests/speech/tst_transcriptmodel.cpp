// How partial and final results of the two sources become transcript lines.
#include "speech/TranscriptModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using velnor::TranscriptModel;
using velnor::TranscriptSource;

namespace {

// One result: "m" or "s" for the source, "p" or "f" for partial or final, then the text.
struct Result {
    QString text;
    TranscriptSource source;
    bool isFinal;
};

// Splits a spec on single spaces. The first word picks the source: anything but "m" is the
// speaker. The second word makes it final only when it is "f". The remaining words are rejoined as
// the text. For example, "m p what is" gives mic, partial, "what is". "m f " splits into "m", "f",
// "" and so gives an empty final text.
Result parse(const QString& spec)
{
    const QStringList parts = spec.split(QLatin1Char(' '));
    return {parts.mid(2).join(QLatin1Char(' ')),
            parts.at(0) == QLatin1String("m") ? TranscriptSource::mic : TranscriptSource::speaker,
            parts.at(1) == QLatin1String("f")};
}

// A line as "m f text" (source, final, content).
QStringList describe(const TranscriptModel& model)
{
    QStringList out;
    // Writes each row of lines() in model order, in the same "source state text" form that parse
    // reads, so that expected rows compare as plain string lists.
    for (const auto& line : model.lines()) {
        out << QStringLiteral("%1 %2 %3")
                   .arg(line.source == TranscriptSource::mic ? "m" : "s", line.isFinal ? "f" : "p",
                        line.content);
    }
    return out;
}

} // namespace

class TestTranscriptModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void results_data()
    {
        QTest::addColumn<QStringList>("results");
        QTest::addColumn<QStringList>("lines");
        // micPending tells whether, after every result is applied, the mic source still has an
        // open partial line.
        QTest::addColumn<bool>("micPending");
        QTest::newRow("growing partials then a final make one line")
            << QStringList{"m p what", "m p what is", "m p what is a", "m f what is a thread"}
            << QStringList{"m f what is a thread"} << false;
        // The mic's final rewrites the mic's first row in place, and the speaker partial keeps its
        // row. Row order therefore follows the first result of each line, not the latest one.
        QTest::newRow("sources interleave in first-heard order")
            << QStringList{"m p A", "s p B", "m f A2"} << QStringList{"m f A2", "s p B"} << false;
        QTest::newRow("an empty final is ignored and the partial stays open")
            << QStringList{"m p hello", "m f "} << QStringList{"m p hello"} << true;
        QTest::newRow("a final without a partial is a closed line")
            << QStringList{"s f hi"} << QStringList{"s f hi"} << false;
        QTest::newRow("two finals are two lines")
            << QStringList{"m f one", "m f two"} << QStringList{"m f one", "m f two"} << false;
        QTest::newRow("a partial after a final opens a new line")
            << QStringList{"m f one", "m p tw"} << QStringList{"m f one", "m p tw"} << true;
    }
    void results()
    {
        QFETCH(QStringList, results);
        TranscriptModel model;
        // The tester checks every signal and index the model emits against Qt's item-model rules
        // while the results are applied, and it fails the test through QtTest.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (const QString& spec : results) {
            const Result result = parse(spec);
            model.applyResult(result.text, result.source, result.isFinal);
        }
        QTEST(describe(model), "lines");
        QTEST(model.pendingIndex(TranscriptSource::mic).has_value(), "micPending");
    }

    void aRevisionChangesOneRowAndAFinalLineNeverChanges()
    {
        TranscriptModel model;
        model.applyResult(QStringLiteral("a"), TranscriptSource::speaker, false);
        model.applyResult(QStringLiteral("x"), TranscriptSource::mic, false);
        // The spies start only after the two opening partials, so they see just what the speaker's
        // final does. Row 0 is the speaker line and row 1 is the mic line.
        QSignalSpy inserted(&model, &TranscriptModel::rowsInserted);
        QSignalSpy changed(&model, &TranscriptModel::dataChanged);
        model.applyResult(QStringLiteral("ab"), TranscriptSource::speaker, true);
        QCOMPARE(inserted.size(), 0);
        QCOMPARE(changed.size(), 1);
        // The final updates the speaker's existing row 0 instead of inserting a row.
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);

        // A new partial after the final opens a third row at the end. The closed "ab" and the mic
        // partial between them stay as they were.
        model.applyResult(QStringLiteral("abc"), TranscriptSource::speaker, false);
        QCOMPARE(describe(model), (QStringList{"s f ab", "m p x", "s p abc"}));

        // clear drops the rows and also the open speaker line, so pendingIndex has no value
        // afterwards.
        model.clear();
        QCOMPARE(model.count(), 0);
        QVERIFY(!model.pendingIndex(TranscriptSource::speaker));
    }
};

QTEST_GUILESS_MAIN(TestTranscriptModel)
#include "tst_transcriptmodel.moc"
