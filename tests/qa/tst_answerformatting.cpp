// Splitting a raw answer into prose and code: fences, tags, markers and trimming.
#include "qa/AnswerFormatting.h"

#include <QRandomGenerator>
#include <QTest>

using velnor::formatAnswer;
using velnor::FormattedAnswer;
using velnor::StreamingAnswerFormatter;

// Lets std::optional<QString> be a test data column for the expected code block.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// An empty optional: the expected value when no code block is taken out of the answer.
const std::optional<QString> kNoCode;
// A high and a low UTF-16 surrogate as single code units; together they form one pair, apart each
// is a lone surrogate.
const QString kHigh(QChar(0xD83D));
const QString kLow(QChar(0xDE00));

// Puts a high surrogate between the two texts with no low surrogate after it, so the result is not
// valid UTF-16.
QString withLoneSurrogate(const QString& before, const QString& after)
{
    return before + QChar(0xD83D) + after;
}

// Feeds pieces to a streaming formatter and checks after each one that it shows what formatting the
// whole text so far gives; returns a description of the first difference.
QString firstDifference(const QStringList& pieces)
{
    StreamingAnswerFormatter formatter;
    // The formatter writes its output into these two across calls, so they carry state from one
    // piece to the next.
    QString answerText;
    std::optional<QString> codeBlock;
    QString raw;
    for (const QString& piece : pieces) {
        // Copies of the previous output, so the change flags that append returns can be checked
        // against whether each value really changed.
        const QString before = answerText;
        const std::optional<QString> codeBefore = codeBlock;
        raw += piece;
        const auto changes = formatter.append(piece, answerText, codeBlock);
        // The reference: the whole raw text so far formatted in one go.
        const FormattedAnswer expected = formatAnswer(raw);
        const FormattedAnswer actual{answerText, codeBlock};
        // A piece fails if either output differs from the reference, or if a change flag reports a
        // change that did not happen or misses one that did.
        if (actual != expected || changes.answerText != (answerText != before) ||
            changes.codeBlock != (codeBlock != codeBefore)) {
            QStringList quoted;
            for (const QString& p : pieces) {
                // Percent-encodes each piece except space, brackets and backticks, so line ends,
                // tabs and lone surrogates are visible while fences and markers stay readable.
                quoted << QString::fromLatin1(p.toUtf8().toPercentEncoding(" []`"));
            }
            return QStringLiteral("after %1 of [%2]: \"%3\" | \"%4\", expected \"%5\" | \"%6\"")
                .arg(raw.size())
                .arg(quoted.join(QLatin1Char(',')), answerText, codeBlock.value_or(QStringLiteral("-")),
                     expected.answerText, expected.codeBlock.value_or(QStringLiteral("-")));
        }
    }
    // An empty string means every piece matched.
    return {};
}

} // namespace

class TestAnswerFormatting : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void formats_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("answerText");
        QTest::addColumn<std::optional<QString>>("codeBlock");

        QTest::newRow("empty") << QString() << QString() << kNoCode;
        QTest::newRow("prose is trimmed")
            << QStringLiteral("\n  Use a hash map. \n\n") << QStringLiteral("Use a hash map.") << kNoCode;
        // The "[Answer]" and "[/Answer]" markers are removed wherever they occur, not only at the
        // ends.
        QTest::newRow("markers anywhere in the prose")
            << QStringLiteral("[Answer]The [Answer]answer[/Answer] is 42[/Answer]")
            << QStringLiteral("The answer is 42") << kNoCode;
        QTest::newRow("markers around prose and code")
            << QStringLiteral("[Answer]\nList it:\n```sh\nls -l\n```\n[/Answer]")
            << QStringLiteral("List it:") << std::optional(QStringLiteral("ls -l"));
        // An opener without a closing fence is left in the prose as it is, tag and code included.
        QTest::newRow("opening fence still streaming")
            << QStringLiteral("Here is the code:\n```python\ndef f():")
            << QStringLiteral("Here is the code:\n```python\ndef f():") << kNoCode;
        QTest::newRow("closed fence")
            << QStringLiteral("Here is the code:\n```python\ndef f():\n    pass\n```")
            << QStringLiteral("Here is the code:") << std::optional(QStringLiteral("def f():\n    pass"));
        // Blocks are joined in order with a blank line between them, and each block leaves a blank
        // line in the prose where it stood.
        QTest::newRow("two blocks in order, prose around them")
            << QStringLiteral("First\n```js\na();\n```\nThen\n```\nb();\n```\nLast")
            << QStringLiteral("First\n\nThen\n\nLast") << std::optional(QStringLiteral("a();\n\nb();"));
        // A fence with nothing inside is dropped from the prose and yields no code block.
        QTest::newRow("empty fence removed")
            << QStringLiteral("Before\n```\n```\nAfter") << QStringLiteral("Before\n\nAfter") << kNoCode;
        QTest::newRow("white-space fence removed, other block kept")
            << QStringLiteral("A\n```go\n  \t\n```\nB\n```go\nx := 1\n```") << QStringLiteral("A\n\nB")
            << std::optional(QStringLiteral("x := 1"));
        // '#' is not a tag character, so this fence is no opener and the whole text stays prose.
        QTest::newRow("tag outside the tag set") << QStringLiteral("Use:\n```c#\nvar x = 1;\n```")
                                                 << QStringLiteral("Use:\n```c#\nvar x = 1;\n```") << kNoCode;
        QTest::newRow("tag with plus, minus, underscore and digits")
            << QStringLiteral("```c++_17-x\nint x;\n```") << QString()
            << std::optional(QStringLiteral("int x;"));
        QTest::newRow("spaces after the tag") << QStringLiteral("```rust  \nfn main() {}\n```") << QString()
                                              << std::optional(QStringLiteral("fn main() {}"));
        // An opener needs a line feed after its tag; backticks inside a line stay prose.
        QTest::newRow("fence without a line feed is prose")
            << QStringLiteral("Inline ```x``` here") << QStringLiteral("Inline ```x``` here") << kNoCode;
        // The block loses its leading white space and trailing blank lines; the second line keeps
        // its own indentation.
        QTest::newRow("code trimmed: first indentation and trailing blank lines")
            << QStringLiteral("```py\n    indented()\n    more()\n\n\n```") << QString()
            << std::optional(QStringLiteral("indented()\n    more()"));
        QTest::newRow("characters outside the basic plane")
            << QStringLiteral("Smile \U0001F600\n```\nprint(\"\U0001F600\")\n```\nend \U0001F44D")
            << QStringLiteral("Smile \U0001F600\n\nend \U0001F44D")
            << std::optional(QStringLiteral("print(\"\U0001F600\")"));
        // The lone surrogate comes out as U+FFFD in the prose, and the block after it is still
        // found.
        QTest::newRow("lone surrogate does not hide the code")
            << withLoneSurrogate(QStringLiteral("Broken "), QStringLiteral("\n```\nx = 1\n```"))
            << QStringLiteral("Broken \uFFFD") << std::optional(QStringLiteral("x = 1"));
    }

    void formats()
    {
        QFETCH(QString, raw);
        QFETCH(QString, answerText);
        QFETCH(std::optional<QString>, codeBlock);

        const FormattedAnswer formatted = formatAnswer(raw);
        QCOMPARE(formatted.answerText, answerText);
        QCOMPARE(formatted.codeBlock, codeBlock);
    }

    // Formatting the growing text after every piece: the fence stays in the prose until it is
    // closed, then the code moves out at once.
    void streamedFenceMovesOutWhenClosed()
    {
        // The cuts fall inside the tag ("py"/"thon") and inside the closing fence ("``"/"`").
        const QStringList pieces = {QStringLiteral("Sort it first.\n"), QStringLiteral("```py"),
                                    QStringLiteral("thon\nxs.sort()\n"), QStringLiteral("``"),
                                    QStringLiteral("`\nDone.")};
        QList<FormattedAnswer> seen;
        QString raw;
        for (const QString& piece : pieces) {
            raw += piece;
            seen.append(formatAnswer(raw));
        }
        // After the second piece the unfinished opener is still prose.
        QCOMPARE(seen.at(1).answerText, QStringLiteral("Sort it first.\n```py"));
        QCOMPARE(seen.at(2).answerText, QStringLiteral("Sort it first.\n```python\nxs.sort()"));
        // A partial closing fence stays in the prose as well.
        QCOMPARE(seen.at(3).answerText, QStringLiteral("Sort it first.\n```python\nxs.sort()\n``"));
        // No code block exists before the closing fence is complete.
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(seen.at(i).codeBlock, kNoCode);
        }
        // The last piece completes the fence: the code moves out and the prose keeps a blank line
        // where the block was.
        QCOMPARE(seen.at(4),
                 (FormattedAnswer{QStringLiteral("Sort it first.\n\nDone."), QStringLiteral("xs.sort()")}));
    }

    // Formatting piece by piece shows, after every piece, exactly what formatting the whole text gives.
    void streamingMatchesWholeText_data()
    {
        QTest::addColumn<QStringList>("pieces");
        // Every backtick of the opener, the tag and the white space after it arrive in separate
        // pieces.
        QTest::newRow("fence split everywhere")
            << QStringList{"Intro\n`", "`", "`py", "thon", " \t", "\n", "x = 1\n`", "``", " after"};
        QTest::newRow("four backticks") << QStringList{"a ````\ncode```b"};
        QTest::newRow("fence that is not an opener, then one that is")
            << QStringList{"```#x\n", "not code ", "```c\n", "int y;", "```"};
        QTest::newRow("marker split across pieces and around a block")
            << QStringList{"[Ans", "wer]Hi [/Ans", "wer] [Ans```\nx\n```wer] end[/Answer]"};
        // Marker text is interleaved, so removing one marker leaves the text of another; only
        // agreement with whole-text formatting is checked.
        QTest::newRow("marker inside a marker") << QStringList{"[[Answer]Answer]", " and [[/Answer]/Answer]"};
        QTest::newRow("only white space, then text") << QStringList{"  \n", "\t", " ", "text  ", "  "};
        // The pair is split across two pieces, so the end of the first piece holds a high
        // surrogate that the next piece completes.
        QTest::newRow("surrogate pair split") << QStringList{"x " + QString(kHigh), kLow + " y"};
        QTest::newRow("lone surrogates") << QStringList{"a" + kLow, kHigh, "b", kHigh};
        QTest::newRow("empty block and code spread over pieces")
            << QStringList{"```\n  \n```", "p ```js\n", "let a", " = 1;\n", "```", "\n```\nb\n```"};
        // The carriage return and the line feed after the opener's trailing spaces arrive in
        // different pieces.
        QTest::newRow("opener with spaces before the line feed")
            << QStringList{"```py  \r", "\n\n  code\n", "```"};
    }
    void streamingMatchesWholeText()
    {
        QFETCH(QStringList, pieces);
        const QString difference = firstDifference(pieces);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // Many random texts made of the characters that matter to fences and markers, cut at random.
    void streamingMatchesWholeTextOnRandomPieces()
    {
        // The characters fences and markers depend on, pieces of markers, other white space
        // (vertical tab, U+3000) and lone surrogates.
        const QStringList atoms = {"`", "```",      "py",        "#",    " ",    "\t", "\r",     "\v",  "\n",
                                   "x", "[Answer]", "[/Answer]", "[Ans", "wer]", "[/", "\u3000", kHigh, kLow};
        // A fixed seed makes every run test the same texts, so a failure can be reproduced.
        QRandomGenerator random(20240611);
        for (int round = 0; round < 3000; ++round) {
            QString text;
            // bounded's upper end is exclusive: each text has 1 to 39 atoms.
            const int length = random.bounded(1, 40);
            for (int i = 0; i < length; ++i) {
                text += atoms.at(random.bounded(atoms.size()));
            }
            QStringList pieces;
            for (qsizetype at = 0; at < text.size();) {
                // Pieces of 1 to 7 characters, cut without regard to atom boundaries; mid shortens
                // the last piece at the end of the text.
                const qsizetype size = random.bounded(1, 8);
                pieces << text.mid(at, size);
                at += size;
            }
            const QString difference = firstDifference(pieces);
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
        }
    }
};

QTEST_GUILESS_MAIN(TestAnswerFormatting)
#include "tst_answerformatting.moc"
