// Splitting a raw answer into prose and code: fences, tags, markers and trimming.
#include "qa/AnswerFormatting.h"

#include <QTest>

using velnor::formatAnswer;
using velnor::FormattedAnswer;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

const std::optional<QString> kNoCode;

QString withLoneSurrogate(const QString& before, const QString& after)
{
    return before + QChar(0xD83D) + after;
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
        QTest::newRow("markers anywhere in the prose")
            << QStringLiteral("[Answer]The [Answer]answer[/Answer] is 42[/Answer]")
            << QStringLiteral("The answer is 42") << kNoCode;
        QTest::newRow("markers around prose and code")
            << QStringLiteral("[Answer]\nList it:\n```sh\nls -l\n```\n[/Answer]")
            << QStringLiteral("List it:") << std::optional(QStringLiteral("ls -l"));
        QTest::newRow("opening fence still streaming")
            << QStringLiteral("Here is the code:\n```python\ndef f():")
            << QStringLiteral("Here is the code:\n```python\ndef f():") << kNoCode;
        QTest::newRow("closed fence")
            << QStringLiteral("Here is the code:\n```python\ndef f():\n    pass\n```")
            << QStringLiteral("Here is the code:") << std::optional(QStringLiteral("def f():\n    pass"));
        QTest::newRow("two blocks in order, prose around them")
            << QStringLiteral("First\n```js\na();\n```\nThen\n```\nb();\n```\nLast")
            << QStringLiteral("First\n\nThen\n\nLast") << std::optional(QStringLiteral("a();\n\nb();"));
        QTest::newRow("empty fence removed")
            << QStringLiteral("Before\n```\n```\nAfter") << QStringLiteral("Before\n\nAfter") << kNoCode;
        QTest::newRow("white-space fence removed, other block kept")
            << QStringLiteral("A\n```go\n  \t\n```\nB\n```go\nx := 1\n```") << QStringLiteral("A\n\nB")
            << std::optional(QStringLiteral("x := 1"));
        QTest::newRow("tag outside the tag set") << QStringLiteral("Use:\n```c#\nvar x = 1;\n```")
                                                 << QStringLiteral("Use:\n```c#\nvar x = 1;\n```") << kNoCode;
        QTest::newRow("tag with plus, minus, underscore and digits")
            << QStringLiteral("```c++_17-x\nint x;\n```") << QString()
            << std::optional(QStringLiteral("int x;"));
        QTest::newRow("spaces after the tag") << QStringLiteral("```rust  \nfn main() {}\n```") << QString()
                                              << std::optional(QStringLiteral("fn main() {}"));
        QTest::newRow("fence without a line feed is prose")
            << QStringLiteral("Inline ```x``` here") << QStringLiteral("Inline ```x``` here") << kNoCode;
        QTest::newRow("code trimmed: first indentation and trailing blank lines")
            << QStringLiteral("```py\n    indented()\n    more()\n\n\n```") << QString()
            << std::optional(QStringLiteral("indented()\n    more()"));
        QTest::newRow("characters outside the basic plane")
            << QStringLiteral("Smile \U0001F600\n```\nprint(\"\U0001F600\")\n```\nend \U0001F44D")
            << QStringLiteral("Smile \U0001F600\n\nend \U0001F44D")
            << std::optional(QStringLiteral("print(\"\U0001F600\")"));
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
        const QStringList pieces = {QStringLiteral("Sort it first.\n"), QStringLiteral("```py"),
                                    QStringLiteral("thon\nxs.sort()\n"), QStringLiteral("``"),
                                    QStringLiteral("`\nDone.")};
        QList<FormattedAnswer> seen;
        QString raw;
        for (const QString& piece : pieces) {
            raw += piece;
            seen.append(formatAnswer(raw));
        }
        QCOMPARE(seen.at(1).answerText, QStringLiteral("Sort it first.\n```py"));
        QCOMPARE(seen.at(2).answerText, QStringLiteral("Sort it first.\n```python\nxs.sort()"));
        QCOMPARE(seen.at(3).answerText, QStringLiteral("Sort it first.\n```python\nxs.sort()\n``"));
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(seen.at(i).codeBlock, kNoCode);
        }
        QCOMPARE(seen.at(4),
                 (FormattedAnswer{QStringLiteral("Sort it first.\n\nDone."), QStringLiteral("xs.sort()")}));
    }
};

QTEST_GUILESS_MAIN(TestAnswerFormatting)
#include "tst_answerformatting.moc"
