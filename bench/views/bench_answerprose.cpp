// Formatting an answer's prose for the answer pane: the Markdown of the whole prose is turned into rich
// text again after every streamed piece, and the pane's text item then parses and lays out that rich text.
// Both run on the GUI thread. Measured for prose of 2 KB, 100 KB and 1 MB (paragraphs with bold, inline
// code, a list and a quote, as answers have them).
#include "views/AnswerProse.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTextDocument>
#include <QTimer>
#include <benchmark/benchmark.h>

namespace {

QString prose(qsizetype size)
{
    const QString part = QStringLiteral(
        "### Approach\n\nKeep a **hash map** from each value to its index, so every lookup is *constant* "
        "time "
        "and the whole pass is linear. Call `seen.get(target - n)` before storing `n`.\n\n"
        "- an empty list gives no pair\n- duplicates are fine: store after the lookup\n"
        "- negative numbers need nothing special\n\n> The interviewer may ask for O(1) space next.\n\n");
    QString text;
    while (text.size() < size)
        text += part;
    text.truncate(size);
    return text;
}

void BM_ConvertProse(benchmark::State& state)
{
    const QString text = prose(state.range(0));
    qsizetype bytes = 0;
    for (auto _ : state) {
        QString html = velnor::answerProseHtml(text);
        benchmark::DoNotOptimize(html);
        bytes += text.size();
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ConvertProse)->Arg(2 * 1024)->Arg(100 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);

// What the text item does with the result: parse the rich text and lay it out at the pane's width.
void BM_ShowRichText(benchmark::State& state)
{
    const QString html = velnor::answerProseHtml(prose(state.range(0)));
    for (auto _ : state) {
        QTextDocument doc;
        doc.setHtml(html);
        doc.setTextWidth(440);
        benchmark::DoNotOptimize(doc.size());
    }
}
BENCHMARK(BM_ShowRichText)->Arg(2 * 1024)->Arg(100 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);

// A 100 KB answer arriving in 1 KB pieces every 10 ms (1 s of streaming) through the answer pane's item:
// how many conversions run, and how much of the GUI thread they take, with the text item's layout.
void BM_StreamedAnswer(benchmark::State& state)
{
    const QString text = prose(100 * 1024);
    constexpr qsizetype kPiece = 1024;
    for (auto _ : state) {
        velnor::AnswerProse item;
        int conversions = 0;
        qint64 busyNs = 0;
        QObject::connect(&item, &velnor::AnswerProse::htmlChanged, [&] {
            ++conversions;
            // What the text item then does with it.
            QElapsedTimer layout;
            layout.start();
            QTextDocument doc;
            doc.setHtml(item.html());
            doc.setTextWidth(440);
            doc.size();
            busyNs += layout.nsecsElapsed();
        });
        QEventLoop loop;
        qsizetype at = 0;
        QElapsedTimer wall;
        wall.start();
        QTimer feed;
        feed.setInterval(10);
        QObject::connect(&feed, &QTimer::timeout, [&] {
            at = std::min(at + kPiece, text.size());
            item.setMarkdown(text.left(at));
            if (at == text.size()) {
                feed.stop();
                QTimer::singleShot(2000, &loop, &QEventLoop::quit);
            }
        });
        feed.start();
        loop.exec();
        state.counters["pieces"] = double(text.size() / kPiece + 1);
        state.counters["conversions"] = conversions;
        state.counters["layout_ms"] = double(busyNs) / 1e6;
        state.counters["shows_final"] = item.html() == velnor::answerProseHtml(text) ? 1 : 0;
    }
}
BENCHMARK(BM_StreamedAnswer)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
