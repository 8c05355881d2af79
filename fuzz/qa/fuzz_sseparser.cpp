// Any solve reply body, delivered in pieces of any size, with or without a short line limit: parsing
// never crashes, and how the body is cut never changes what comes out.
#include "qa/LineReader.h"
#include "qa/QAReplyDecoding.h"
#include "qa/SSEParser.h"

#include <QByteArrayView>
#include <QStringList>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

QStringList parse(QByteArrayView body, qsizetype pieceSize, qsizetype maxLineBytes)
{
    QStringList items;
    velnor::SSEParser parser([&items](velnor::SSEParser::Result result) {
        if (!result) {
            items << QStringLiteral("error ") + result.error().description();
            return;
        }
        const velnor::QASolveStreamEvent& event = *result;
        items << QString::number(int(event.kind)) + event.question.title + event.question.body + event.delta +
                     event.response.answerMarkdown + event.response.model;
    });
    // As the solve client reads: a line over the limit ends the reply with the parser's error.
    velnor::LineReader lines(maxLineBytes);
    for (qsizetype from = 0; from < body.size(); from += pieceSize) {
        lines.append(body.sliced(from, std::min(pieceSize, body.size() - from)));
        while (auto line = lines.nextLine()) {
            parser.parseLine(*line);
        }
        if (lines.lineTooLong()) {
            parser.lineTooLong();
            return items;
        }
    }
    if (auto rest = lines.takeRest()) {
        parser.parseLine(*rest);
    }
    if (lines.lineTooLong()) {
        parser.lineTooLong();
        return items;
    }
    parser.finish();
    return items;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return true;
    }();
    (void)quiet;
    if (size == 0) {
        return 0;
    }

    // The first byte picks the piece size and, with its top bit, a line limit of 17 to 80 bytes, so that
    // the limit's paths run too (the client's own limit is megabytes); the rest is the body.
    const qsizetype pieceSize = 1 + data[0] % 64;
    const qsizetype maxLineBytes = data[0] & 0x80 ? 16 + pieceSize : std::numeric_limits<qsizetype>::max();
    const QByteArrayView body(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (parse(body, pieceSize, maxLineBytes) != parse(body, body.size() + 1, maxLineBytes)) {
        __builtin_trap();
    }
    (void)velnor::qareply::decodeErrorText(body.toByteArray());
    (void)velnor::qareply::decodeJudge(body.toByteArray());
    return 0;
}
