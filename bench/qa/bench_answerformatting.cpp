// Formatting a streamed answer: the whole raw text is formatted again after every piece, so a long
// answer costs one full pass per piece. Measured on a 16 KB answer of prose and three code blocks,
// arriving in pieces of 24 characters as a language model streams them.
//
// Release build, 2-core build machine: one pass over the whole 16 KB answer takes about 41 µs; the
// 683 pieces of the stream cost about 23 µs each on average, 24 µs through QAState with its row
// updates. Well below 200 µs per piece, so the plain full pass stays.
#include "qa/AnswerFormatting.h"
#include "qa/QAState.h"

#include <QStringList>
#include <benchmark/benchmark.h>

namespace {

constexpr qsizetype kAnswerSize = 16 * 1024;
constexpr qsizetype kPieceSize = 24;

QString codeBlock(int n)
{
    QString code = QStringLiteral("```python\n");
    for (int line = 0; line < 60; ++line) {
        code += QStringLiteral("    result_%1 = compute(values[%2], cache)  # step %2\n").arg(n).arg(line);
    }
    return code + QStringLiteral("```\n");
}

QString answer()
{
    const QString paragraph = QStringLiteral(
        "The approach keeps a hash map from each value to its index, so every lookup is constant time "
        "and the whole pass is linear. Edge cases: an empty list, duplicates, and negative numbers.\n\n");
    QString text = QStringLiteral("[Answer]\n");
    int block = 0;
    while (text.size() < kAnswerSize) {
        text += paragraph;
        text += paragraph;
        if (block < 3) {
            text += codeBlock(block++);
        }
    }
    text.truncate(kAnswerSize - 9);
    return text + QStringLiteral("[/Answer]");
}

QStringList pieces(const QString& text)
{
    QStringList out;
    for (qsizetype at = 0; at < text.size(); at += kPieceSize) {
        out.append(text.mid(at, kPieceSize));
    }
    return out;
}

void BM_FormatWholeAnswer(benchmark::State& state)
{
    const QString text = answer();
    for (auto _ : state) {
        benchmark::DoNotOptimize(velnor::formatAnswer(text));
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_FormatWholeAnswer)->Unit(benchmark::kMicrosecond);

// The whole stream, formatting after each piece; "per_piece" is the mean cost of one piece.
void BM_FormatAfterEachPiece(benchmark::State& state)
{
    const QStringList all = pieces(answer());
    for (auto _ : state) {
        QString raw;
        for (const QString& piece : all) {
            raw += piece;
            benchmark::DoNotOptimize(velnor::formatAnswer(raw));
        }
    }
    state.counters["pieces"] = static_cast<double>(all.size());
    state.counters["per_piece"] =
        benchmark::Counter(static_cast<double>(state.iterations() * all.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FormatAfterEachPiece)->Unit(benchmark::kMillisecond);

// The same stream through the answer state, with the entry model's row updates.
void BM_QAStateAppendDelta(benchmark::State& state)
{
    const QStringList all = pieces(answer());
    for (auto _ : state) {
        velnor::QAState qa;
        const QUuid id = qa.startEntry(QStringLiteral("Answering..."));
        for (const QString& piece : all) {
            qa.appendDelta(id, piece);
        }
        benchmark::DoNotOptimize(qa.entries().first().answerText.size());
    }
    state.counters["per_piece"] =
        benchmark::Counter(static_cast<double>(state.iterations() * all.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_QAStateAppendDelta)->Unit(benchmark::kMillisecond);

// A long answer through the answer state: prose with a code block every few kilobytes, in pieces of
// 1 KB. With a fixed cost per piece the time grows with the answer's size; the argument is the size
// in KB, so the runs at 512 KB and 2 MB show whether it grows linearly or faster.
QString longAnswer(qsizetype size)
{
    const QString paragraph = QStringLiteral(
        "The approach keeps a hash map from each value to its index, so every lookup is constant time "
        "and the whole pass is linear. Edge cases: an empty list, duplicates, and negative numbers.\n\n");
    QString text = QStringLiteral("[Answer]\n");
    int block = 0;
    while (text.size() < size) {
        for (int i = 0; i < 16; ++i) {
            text += paragraph;
        }
        text += codeBlock(block++);
    }
    text.truncate(size - 9);
    return text + QStringLiteral("[/Answer]");
}

void BM_LongAnswerIn1KBPieces(benchmark::State& state)
{
    const QString text = longAnswer(state.range(0) * 1024);
    QStringList all;
    for (qsizetype at = 0; at < text.size(); at += 1024) {
        all.append(text.mid(at, 1024));
    }
    for (auto _ : state) {
        velnor::QAState qa;
        const QUuid id = qa.startEntry(QStringLiteral("Answering..."));
        for (const QString& piece : all) {
            qa.appendDelta(id, piece);
        }
        benchmark::DoNotOptimize(qa.entries().first().answerText.size());
    }
    state.counters["per_piece"] =
        benchmark::Counter(static_cast<double>(state.iterations() * all.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LongAnswerIn1KBPieces)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
