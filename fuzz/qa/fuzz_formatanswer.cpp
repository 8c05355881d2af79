// Answer formatting on any text the relay might send, including broken UTF-16: it must not crash,
// and what it returns is trimmed, with only non-empty code.
#include "qa/AnswerFormatting.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool isTrimmed(const QString& text)
{
    return text == text.trimmed();
}

void check(const QString& raw)
{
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
