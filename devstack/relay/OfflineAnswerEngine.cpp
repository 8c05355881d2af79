/*
 * Produces a fixed, clearly labelled demo answer without any outside service. judge turns the
 * result of openQuestion into a verdict and hands it over on the event loop. solve picks a
 * question body, builds Markdown with a small code sample for the requested language, splits it
 * into pieces of a few words and streams them to the sink on a timer. The token counts reported at
 * the end are estimates at about four characters a token, not measurements. The timer belongs to
 * the sink and stops itself once every piece has been sent, after which the sink gets done.
 */
#include "relay/OfflineAnswerEngine.h"

#include "relay/Questions.h"

#include <QPair>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

namespace velnor::devstack {

namespace {
// Reported as the model of every offline answer through the sink's done.
const QString kModel = QStringLiteral("devstack-offline");

// Escapes backslashes first and then double quotes, so the title can sit inside a double-quoted
// string literal in the generated code; in the other order, the backslash added before each quote
// would be doubled again. Example: say "hi" becomes say \"hi\".
QString quoted(const QString& text)
{
    QString out = text;
    out.replace(u'\\', QLatin1String("\\\\")).replace(u'"', QLatin1String("\\\""));
    return out;
}

// A small runnable example per language: it prints the question's title.
QPair<QString, QString> codeFor(const QString& language, const QString& title)
{
    // Matching ignores case and surrounding spaces, so " Python " and "PYTHON" both select the
    // Python sample; the first member of the returned pair is the fence tag for the Markdown code
    // block.
    const QString lang = language.trimmed().toLower();
    const QString t = quoted(title);
    if (lang == QLatin1String("python")) {
        return {QStringLiteral("python"),
                QStringLiteral("def solve() -> None:\n    print(\"%1\")\n\n\nif __name__ == "
                               "\"__main__\":\n    solve()")
                    .arg(t)};
    }
    if (lang == QLatin1String("java")) {
        return {QStringLiteral("java"),
                QStringLiteral("public class Solution {\n    public static void main(String[] "
                               "args) {\n        System.out.println(\"%1\");\n    }\n}")
                    .arg(t)};
    }
    if (lang == QLatin1String("c++") || lang == QLatin1String("cpp")) {
        return {QStringLiteral("cpp"),
                QStringLiteral("#include <iostream>\n\nint main() {\n    std::cout << \"%1\\n\";\n}").arg(t)};
    }
    if (lang == QLatin1String("c")) {
        return {QStringLiteral("c"),
                QStringLiteral("#include <stdio.h>\n\nint main(void) {\n    puts(\"%1\");\n    "
                               "return 0;\n}")
                    .arg(t)};
    }
    // JavaScript and TypeScript share one sample, which is tagged with the normalised name itself.
    if (lang == QLatin1String("javascript") || lang == QLatin1String("typescript")) {
        return {lang, QStringLiteral("function solve() {\n  console.log(\"%1\");\n}\n\nsolve();").arg(t)};
    }
    if (lang == QLatin1String("go")) {
        return {QStringLiteral("go"),
                QStringLiteral("package main\n\nimport \"fmt\"\n\nfunc main() {\n\tfmt.Println(\"%1\")\n}")
                    .arg(t)};
    }
    if (lang == QLatin1String("rust")) {
        return {QStringLiteral("rust"), QStringLiteral("fn main() {\n    println!(\"%1\");\n}").arg(t)};
    }
    // Any other language gets a comment-only placeholder. Its fence tag keeps only lower-case
    // letters, digits, plus, hash and hyphen, so "Objective C" gives "objectivec" and "F#" gives
    // "f#". The placeholder text uses the title and the language name as given.
    QString tag = lang;
    tag.remove(QRegularExpression(QStringLiteral("[^a-z0-9+#-]")));
    return {tag, QStringLiteral("// %1\n// (an example in %2 would follow here)").arg(title, language)};
}

// Splits text into pieces of a few words, keeping every character.
QStringList pieces(const QString& text)
{
    // Each piece ends right after its fourth whitespace character, so joining the pieces gives
    // back the exact text; "a b c d e f" yields "a b c d " and "e f". Every whitespace character
    // counts, so runs of spaces or newlines make pieces with fewer than four words.
    QStringList out;
    QString current;
    int words = 0;
    for (const QChar c : text) {
        current += c;
        if (c.isSpace() && ++words >= 4) {
            out << current;
            current.clear();
            words = 0;
        }
    }
    // Keeps the tail that did not reach four whitespace characters; empty text yields an empty
    // list.
    if (!current.isEmpty()) {
        out << current;
    }
    return out;
}
} // namespace

OfflineAnswerEngine::OfflineAnswerEngine(int pieceIntervalMs)
    : m_pieceIntervalMs(pieceIntervalMs)
{}

void OfflineAnswerEngine::judge(const JudgeRequest& request, QObject* context,
                                std::function<void(Expected<bool, QString>)> done)
{
    // The verdict is simply whether openQuestion finds a question in the context, given the titles
    // already answered.
    const bool shouldSolve = openQuestion(request.context, request.existingTitles).has_value();
    // Delivered through a zero-delay single shot on context rather than called directly, so done
    // always runs later from the event loop, and does not run at all if context is destroyed
    // first.
    QTimer::singleShot(0, context, [done = std::move(done), shouldSolve] { done(shouldSolve); });
}

QString OfflineAnswerEngine::answerMarkdown(const QString& title, const QString& codeLanguage)
{
    // The Markdown shows the language name as the caller gave it and fences the sample with the
    // normalised tag from codeFor.
    const auto [tag, code] = codeFor(codeLanguage, title);
    return QStringLiteral(
               "> **Offline demo answer** from the local devstack: no language model was asked, and it "
               "answers in English only.\n\n"
               "**%1**\n\n"
               "A real answer would explain the idea behind this question in a few short paragraphs, "
               "name the trade-offs an interviewer listens for, and end with a small example in %2.\n\n"
               "```%3\n%4\n```\n")
        .arg(title, codeLanguage, tag, code);
}

void OfflineAnswerEngine::solve(const SolveRequest& request, SolveSink* sink)
{
    QString title;
    QString body;
    // A screenshot cannot be read offline, so the body only reports its size in kilobytes, rounded
    // up: 1 byte gives 1 KB, 2048 bytes give 2 KB and 2049 bytes give 3 KB.
    if (request.inputType == QLatin1String("image")) {
        title = QStringLiteral("Question from the screenshot");
        body = QStringLiteral("A screenshot of %1 KB (the offline engine cannot read images).")
                   .arg((request.image.size() + 1023) / 1024);
    } else {
        body = openQuestion(request.context, request.existingTitles).value_or(QString());
        if (body.isEmpty()) { // nothing new reads as a question: answer the latest line
            const QStringList lines = request.context.split(u'\n', Qt::SkipEmptyParts);
            // Walks the non-empty lines from the last one back and takes the first line that is
            // not blank once simplified; if every line is blank, the body stays empty.
            for (auto it = lines.crbegin(); it != lines.crend() && body.isEmpty(); ++it) {
                body = it->simplified();
            }
        }
        title = questionTitle(body);
    }
    const QString answer = answerMarkdown(title, request.codeLanguage);
    // Rough token estimates at about four characters a token, rounded up; each 100 bytes of image
    // count as one character. Example: 10 characters of context and no image give (10 + 0 + 3) / 4
    // = 3.
    const qint64 inputTokens = (request.context.size() + request.image.size() / 100 + 3) / 4;
    const qint64 outputTokens = (answer.size() + 3) / 4;

    // Streams the pieces on a timer owned by the sink, so a departed client stops it.
    QPointer<SolveSink> guard(sink);
    // question is sent synchronously, before any delta, so the sink has the title before the first
    // piece arrives.
    sink->question(title, body);
    // Parented to the sink, so the timer is deleted with it; the first piece goes out one interval
    // after start, not at once.
    auto* timer = new QTimer(sink);
    timer->setInterval(m_pieceIntervalMs);
    // Held in a shared pointer because the lambda is copied into the connection; each tick takes
    // the next piece from this one list.
    auto remaining = std::make_shared<QStringList>(pieces(answer));
    QObject::connect(timer, &QTimer::timeout, sink, [guard, timer, remaining, inputTokens, outputTokens] {
        if (!guard) {
            return;
        }
        // One tick after the last piece, the timer stops and done reports the estimated tokens;
        // the timer is not deleted here and lives as long as the sink.
        if (remaining->isEmpty()) {
            timer->stop();
            guard->done(kModel, inputTokens, outputTokens);
            return;
        }
        guard->delta(remaining->takeFirst());
    });
    timer->start();
}

} // namespace velnor::devstack
