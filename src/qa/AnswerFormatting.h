// Splits the relay's raw answer text into the prose shown to the user and the code of its fenced
// blocks. The whole raw text is formatted again after every piece that arrives.
#pragma once

#include <QString>
#include <optional>

namespace velnor {

struct FormattedAnswer {
    QString answerText;               // prose, without fenced blocks and without answer markers
    std::optional<QString> codeBlock; // every non-empty block's code in order, one blank line apart

    friend bool operator==(const FormattedAnswer&, const FormattedAnswer&) = default;
};

// An opening fence without its closing fence (an answer still streaming) is left in the prose.
FormattedAnswer formatAnswer(const QString& raw);

} // namespace velnor
