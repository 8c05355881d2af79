// The command line of `velnor --headless` and what its text mode writes: an answer as it streams
// in, lines that come in between, and errors apart from the output.
#include "app/HeadlessOptions.h"
#include "app/HeadlessOutput.h"
#include "app/WindowedApp.h"

#include <QTest>
#include <cstdio>
#include <cstdlib>

using velnor::HeadlessOptions;
using velnor::HeadlessOutput;
using velnor::QAEntry;
using velnor::TranscriptSource;
using velnor::WindowedOptions;

namespace {

// A stdio stream into memory; text() is what has been written so far.
class MemoryFile {
public:
    // open_memstream allocates m_buffer itself and updates m_buffer and m_size as the stream
    // grows; both are read only after a flush.
    MemoryFile() { m_file = ::open_memstream(&m_buffer, &m_size); }
    ~MemoryFile()
    {
        // The stream is closed before its buffer is freed: fclose writes out what is still
        // buffered, and the caller frees the buffer afterwards.
        std::fclose(m_file);
        std::free(m_buffer);
    }
    std::FILE* file() const { return m_file; }
    QString text() const
    {
        // Without this flush, text written through file() but still sitting in stdio's buffer
        // would be missing from the result.
        std::fflush(m_file);
        return QString::fromUtf8(m_buffer, qsizetype(m_size));
    }

private:
    char* m_buffer = nullptr;
    size_t m_size = 0;
    std::FILE* m_file = nullptr;
};

// Builds an answer whose third field is left empty; code defaults to none, so no code block is
// expected unless one is given.
QAEntry entry(const QUuid& id, const QString& title, const QString& text, std::optional<QString> code = {})
{
    return QAEntry{id, title, std::nullopt, text, std::move(code)};
}

// Both token values carry the marker SECRET, so a test can check that no error message repeats any
// part of the link.
const QString kLink = QStringLiteral("velnor://auth#access_token=SECRET1&refresh_token=SECRET2");

} // namespace

class TestHeadlessCli : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An empty expected string stands for an absent option, since the test compares
    // value_or(QString()); the language is expected lower-cased, so "EN" gives "en" and "de-AT"
    // gives "de-at".
    void argumentsThatWork_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("linkGiven");
        QTest::addColumn<int>("verbosity");
        QTest::newRow("language, stdin")
            << QStringList{"--headless", "--language", "EN", "--sign-in", "-"} << "en"
            << "-" << false << 0;
        QTest::newRow("= forms") << QStringList{"--headless", "--language=de-AT", "--sign-in=/tmp/link"}
                                 << "de-at"
                                 << "/tmp/link" << false << 0;
        // A link after --sign-in fills callbackURL, not callbackSource; one -v gives verbosity 1.
        QTest::newRow("link after --sign-in") << QStringList{"--headless", "--sign-in", kLink, "-v"} << ""
                                              << "" << true << 1;
        // A bare link is taken as the sign-in link, and -vv counts as two, giving verbosity 2.
        QTest::newRow("link as argument") << QStringList{"--headless", kLink, "-vv"} << ""
                                          << "" << true << 2;
    }

    void argumentsThatWork()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, language);
        QFETCH(QString, source);
        QFETCH(bool, linkGiven);
        QFETCH(int, verbosity);
        const auto options = HeadlessOptions::parse(arguments);
        // The ternary keeps error() from being called on a parse that succeeded; the message is
        // only printed when the check fails.
        QVERIFY2(options.hasValue(), qPrintable(options ? QString() : options.error()));
        QVERIFY(options->headless);
        QCOMPARE(options->language.value_or(QString()), language);
        QCOMPARE(options->callbackSource.value_or(QString()), source);
        QCOMPARE(options->callbackURL.has_value(), linkGiven);
        if (linkGiven) {
            QCOMPARE(options->callbackURL->toString(), kLink);
        }
        QCOMPARE(options->verbosity, verbosity);
    }

    void argumentsThatDoNot_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        // Each error is matched by its start only, so a row pins the leading words and leaves the
        // rest of the message free.
        QTest::newRow("two links") << QStringList{kLink, kLink} << "Only one sign-in link";
        QTest::newRow("a link and --sign-in")
            << QStringList{kLink, "--sign-in", "-"} << "Only one sign-in link";
        QTest::newRow("--language alone") << QStringList{"--headless", "--language"} << "--language needs";
        // A code holding shell characters such as ';' and spaces is refused, not passed on.
        QTest::newRow("not a language") << QStringList{"--language", "en;rm -rf"} << "Not a language code";
        QTest::newRow("--sign-in alone") << QStringList{"--sign-in"} << "--sign-in needs";
        // A space inside the host part makes the link unparsable, and the error must not quote the
        // token that follows '#'.
        QTest::newRow("broken link") << QStringList{"velnor://au th#access_token=SECRET1"}
                                     << "Not a sign-in link";
        // The reported name stops before '#', so the token-like tail never shows up in the
        // message.
        QTest::newRow("unknown") << QStringList{"--frobnicate#SECRET1"} << "Unknown argument: --frobnicate";
    }

    void argumentsThatDoNot()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const auto options = HeadlessOptions::parse(arguments);
        QVERIFY(!options.hasValue());
        QVERIFY2(options.error().startsWith(error), qPrintable(options.error()));
        QVERIFY(!options.error().contains(QStringLiteral("SECRET"))); // a token is never repeated
    }

    // Help comes first, whatever else the line holds; -v counts each time it is given.
    void helpAndVerbosity()
    {
        // --help wins over an unknown option after --headless, and -h wins over a link.
        for (const QStringList& line :
             {QStringList{"--headless", "--frobnicate", "--help"}, QStringList{"-h", kLink}}) {
            const auto options = HeadlessOptions::parse(line);
            QVERIFY2(options.hasValue() && options->showHelp, qPrintable(line.join(' ')));
        }
        // -v and --verbose add up to 2, and --json is accepted on a --headless line.
        const auto options = HeadlessOptions::parse({"--headless", "-v", "--verbose", "--json"});
        QVERIFY(options.hasValue() && !options->showHelp);
        QCOMPARE(options->verbosity, 2);
    }

    // The app's own line: a URL to open, and the options a session in the terminal does not need.
    void theWindowedLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("openRequest");
        QTest::addColumn<int>("verbosity");
        QTest::addColumn<QString>("error");
        // An empty error column marks a row that must parse; the other rows must fail with a
        // message starting with the given text.
        QTest::newRow("nothing") << QStringList{} << "" << 0 << "";
        QTest::newRow("a link, -vv") << QStringList{kLink, "-vv"} << kLink << 2 << "";
        QTest::newRow("help wins") << QStringList{"--json", "--help"} << "" << 0 << "";
        // Without --headless, the same --json is refused, and the message says which flag it
        // needs.
        QTest::newRow("a headless option")
            << QStringList{"--json"} << "" << 0
            << "Unknown option: --json (the options of a session in the terminal need --headless)";
        QTest::newRow("an option with a token")
            << QStringList{"--frobnicate=x#SECRET1"} << "" << 0 << "Unknown option: --frobnicate (";
        QTest::newRow("two links") << QStringList{kLink, kLink} << "" << 0
                                   << "Only one URL can be opened at a time";
    }

    void theWindowedLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, openRequest);
        QFETCH(int, verbosity);
        QFETCH(QString, error);
        const auto options = WindowedOptions::parse(arguments);
        if (!error.isEmpty()) {
            QVERIFY(!options.hasValue());
            QVERIFY2(options.error().startsWith(error), qPrintable(options.error()));
            QVERIFY(!options.error().contains(QStringLiteral("SECRET")));
            return;
        }
        QVERIFY2(options.hasValue(), qPrintable(options ? QString() : options.error()));
        QCOMPARE(options->openRequest.value_or(QString()), openRequest);
        QCOMPARE(options->verbosity, verbosity);
        // showHelp is expected exactly when --help is among the arguments, as in the "help wins"
        // row.
        QCOMPARE(options->showHelp, arguments.contains(QStringLiteral("--help")));
    }

    void aPastedLinkLosesItsQuotesAndSpaces()
    {
        // Leading spaces, single quotes and a trailing carriage return are stripped, leaving kLink
        // as it was.
        const auto url =
            HeadlessOptions::parseCallback(QStringLiteral("  '") + kLink + QStringLiteral("'\r"));
        QVERIFY(url.hasValue());
        QCOMPARE(url->toString(), kLink);
    }

    void anAnswerIsWrittenAsItStreamsIn()
    {
        MemoryFile out;
        MemoryFile err;
        // false selects text mode; jsonHasTheCompletedAnswerOnly passes true for JSON lines.
        HeadlessOutput output(false, out.file(), err.file());
        const QUuid id = QUuid::createUuid();
        // A placeholder title with no text yet writes nothing, not even the header.
        output.answerProgress(entry(id, QStringLiteral("Answering..."), {}));
        QCOMPARE(out.text(), QString()); // no title yet
        output.answerProgress(entry(id, QStringLiteral("Processes and threads"), QStringLiteral("A pro")));
        output.answerProgress(
            entry(id, QStringLiteral("Processes and threads"), QStringLiteral("A process")));
        // The header is written once per id, and each update adds only its new tail: "A pro" then
        // "A process" appends "cess".
        QCOMPARE(out.text(), QStringLiteral("Answer: Processes and threads\nA process"));
        // A line in between starts a line of its own.
        output.transcript(TranscriptSource::speaker, QStringLiteral("go on"));
        const QString title = QStringLiteral("Processes and threads");
        output.answerProgress(entry(id, title, QStringLiteral("A process owns")));
        output.answer(entry(id, title, QStringLiteral("A process owns memory."), QStringLiteral("fork()")));
        // After the transcript line, only the rest of the prose, " owns memory.", follows, then
        // the code block between its frame lines.
        QCOMPARE(out.text(), QStringLiteral("Answer: Processes and threads\nA process\n[speaker] go on\n owns"
                                            " memory.\n--- code ---\nfork()\n------------\n"));

        // Code waits for the end, where it is a block of its own.
        const QUuid second = QUuid::createUuid();
        // A half-typed code fence, "`" and then "```py\npa", is held back; only the prose before
        // it reaches the output.
        output.answerProgress(entry(second, QStringLiteral("Two"), QStringLiteral("Use this:\n`")));
        output.answerProgress(entry(second, QStringLiteral("Two"), QStringLiteral("Use this:\n```py\npa")));
        output.answer(
            entry(second, QStringLiteral("Two"), QStringLiteral("Use this:"), QStringLiteral("pass")));
        QVERIFY2(
            out.text().endsWith(QStringLiteral("Answer: Two\nUse this:\n--- code ---\npass\n------------\n")),
            qPrintable(out.text()));

        // Formatting that rewrites what was written: the prose once more, whole.
        const QUuid third = QUuid::createUuid();
        // "**Bold" is written as it streams; the final "Bold text" does not extend it, so the
        // prose is written again in full after "--- answer ---".
        output.answerProgress(entry(third, QStringLiteral("Three"), QStringLiteral("**Bold")));
        output.answer(entry(third, QStringLiteral("Three"), QStringLiteral("Bold text")));
        QVERIFY2(out.text().endsWith(QStringLiteral("Answer: Three\n**Bold\n--- answer ---\nBold text\n")),
                 qPrintable(out.text()));

        // An answer that never streamed is written whole; errors go apart from the output.
        output.answer(entry(QUuid::createUuid(), QStringLiteral("Four"), QStringLiteral("Done.")));
        // An id never seen in progress gets its header, its whole text and a closing newline in
        // one go.
        QVERIFY(out.text().endsWith(QStringLiteral("Answer: Four\nDone.\n")));
        output.error(QStringLiteral("Network error"));
        // In text mode errors go to the error stream with an "Error: " prefix, and none of them
        // appear in the output.
        QCOMPARE(err.text(), QStringLiteral("Error: Network error\n"));
        QVERIFY(!out.text().contains(QStringLiteral("Network error")));
    }

    void jsonHasTheCompletedAnswerOnly()
    {
        MemoryFile out;
        MemoryFile err;
        HeadlessOutput output(true, out.file(), err.file());
        const QUuid id = QUuid::createUuid();
        output.answerProgress(entry(id, QStringLiteral("T"), QStringLiteral("par")));
        // In JSON mode progress writes nothing; only completed answers and errors produce lines.
        QCOMPARE(out.text(), QString());
        output.answer(entry(id, QStringLiteral("T"), QStringLiteral("partial and whole")));
        output.error(QStringLiteral("bad"));
        // QJsonObject keeps its keys sorted, which fixes this order; an answer without code gives
        // "code":null, and in JSON mode the error is written to out as an event of its own.
        QCOMPARE(out.text(),
                 QStringLiteral("{\"answer\":\"partial and whole\",\"code\":null,\"event\":\"answer\","
                                "\"title\":\"T\"}\n{\"event\":\"error\",\"message\":\"bad\"}\n"));
        QCOMPARE(err.text(), QString());
    }
};

// No application object is made: these tests need no event loop.
QTEST_APPLESS_MAIN(TestHeadlessCli)
#include "tst_headlesscli.moc"
