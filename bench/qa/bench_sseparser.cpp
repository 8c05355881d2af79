// How fast a solve reply's server-sent events are parsed: bytes of body per second, from the
// network's pieces to delivered events, for a long answer made of many small deltas.
#include "qa/LineReader.h"
#include "qa/SSEParser.h"

#include <QLoggingCategory>
#include <benchmark/benchmark.h>

namespace {

// A question, `deltas` answer pieces of about 40 characters (some of them CJK), and the final record.
QByteArray answerBody(int deltas)
{
    QByteArray body = "event: question\ndata: {\"title\":\"Processes and threads\",\"body\":\"What is the "
                      "difference between a process and a thread?\"}\n\n";
    QByteArray answer;
    for (int i = 0; i < deltas; ++i) {
        const QByteArray piece = i % 4 == 3 ? QByteArray("线程共享进程的地址空间，")
                                            : QByteArray("A thread shares its process's memory; ");
        answer += piece;
        body += "event: answer_delta\ndata: {\"delta\":\"" + piece + "\"}\n\n";
    }
    body += "event: done\ndata: {\"question\":{\"title\":\"Processes and threads\",\"body\":\"?\"},"
            "\"answer_markdown\":\"" +
            answer +
            "\",\"usage\":{\"input_tokens\":812,\"output_tokens\":2048,\"latency_ms\":5120},"
            "\"model\":\"offline\"}\n\n";
    return body;
}

void parseBody(benchmark::State& state, bool debugLog)
{
    QLoggingCategory::setFilterRules(debugLog ? QStringLiteral("com.velnor.app.QAClient.debug=true")
                                              : QStringLiteral("com.velnor.app.QAClient.debug=false"));
    // With the debug lines on, they are formatted and handed to a handler that drops them.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    const QByteArray body = answerBody(int(state.range(1)));
    const qsizetype pieceSize = state.range(0);
    std::int64_t events = 0;
    for (auto _ : state) {
        velnor::SSEParser parser([&events](velnor::SSEParser::Result result) {
            events += result ? 1 : 0;
            benchmark::DoNotOptimize(result);
        });
        velnor::LineReader lines;
        for (qsizetype from = 0; from < body.size(); from += pieceSize) {
            lines.append(QByteArrayView(body).sliced(from, std::min(pieceSize, body.size() - from)));
            while (auto line = lines.nextLine()) {
                parser.parseLine(*line);
            }
        }
        parser.finish();
    }
    state.SetBytesProcessed(state.iterations() * body.size());
    state.counters["events/s"] = benchmark::Counter(double(events), benchmark::Counter::kIsRate);
    qInstallMessageHandler(nullptr);
}

void BM_SSEParse(benchmark::State& state)
{
    parseBody(state, false);
}
void BM_SSEParseWithDebugLog(benchmark::State& state)
{
    parseBody(state, true);
}

// {network piece size in bytes, answer pieces}
BENCHMARK(BM_SSEParse)->Args({64, 2000})->Args({1400, 2000})->Args({16384, 2000});
BENCHMARK(BM_SSEParseWithDebugLog)->Args({1400, 2000});

} // namespace

BENCHMARK_MAIN();
