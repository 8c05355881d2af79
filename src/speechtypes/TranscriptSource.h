// The two audio sources: the user's microphone and the computer's own output (the other party).
#pragma once

#include <QString>
#include <optional>

namespace velnor {

enum class TranscriptSource { mic, speaker };

// "mic" or "speaker", in logs and on the wire.
inline QString toString(TranscriptSource source)
{
    return source == TranscriptSource::mic ? QStringLiteral("mic") : QStringLiteral("speaker");
}

inline std::optional<TranscriptSource> transcriptSourceFromString(const QString& text)
{
    if (text == QLatin1String("mic")) {
        return TranscriptSource::mic;
    }
    if (text == QLatin1String("speaker")) {
        return TranscriptSource::speaker;
    }
    return std::nullopt;
}

} // namespace velnor
