// Answer formatting on any text the relay might send, including broken UTF-16: it must not crash,
// what it returns is trimmed, with only non-empty code, and formatting the text piece by piece, as
// it streams in, shows after every piece what formatting the whole text so far gives.
#include "qa/AnswerFormatting.h"

#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

bool isTrimmed(const QString& text)
{
    return text == text.trimmed();
}

// Cuts raw into pieces of 1 to 8 code units, their sizes taken from the text itself.
void checkStreaming(const QString& raw)
{
    velnor::StreamingAnswerFormatter formatter;
    QString answerText;
    std::optional<QString> codeBlock;
    qsizetype at = 0;
    while (at < raw.size()) {
        const qsizetype size = std::min<qsizetype>(1 + raw.at(at).unicode() % 8, raw.size() - at);
        formatter.append(QStringView(raw).sliced(at, size), answerText, codeBlock);
        at += size;
        if (velnor::formatAnswer(raw.first(at)) != velnor::FormattedAnswer{answerText, codeBlock}) {
            std::abort();
        }
    }
}

void check(const QString& raw)
{
    checkStreaming(raw);
    const velnor::FormattedAnswer formatted = velnor::formatAnswer(raw);
    if (!isTrimmed(formatted.answerText)) {
        std::abort();
    }
    if (formatted.codeBlock && (formatted.codeBlock->isEmpty() || !isTrimmed(*formatted.codeBlock))) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto* chars = reinterpret_cast<const char*>(data);
    check(QString::fromUtf8(chars, static_cast<qsizetype>(size)));
    // The same bytes read as UTF-16 code units, lone surrogates included.
    QString units(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
    std::memcpy(units.data(), data, size / 2 * 2);
    check(units);
    return 0;
}
