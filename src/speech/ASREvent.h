// What a speech connection reports to its consumer: transcripts, relay errors, the ready handshake
// and the end of the relay's session.
#pragma once

#include "speechtypes/STTError.h"
#include "speechtypes/TranscriptSource.h"

#include <QString>

namespace velnor {

struct ASREvent {
    enum class Kind { partial, final, error, ready, disconnected };

    Kind kind = Kind::ready;
    QString text;                                    // partial, final
    TranscriptSource source = TranscriptSource::mic; // partial, final
    STTError error;                                  // error

    static ASREvent partial(QString text, TranscriptSource source)
    {
        return {Kind::partial, std::move(text), source, {}};
    }
    static ASREvent final(QString text, TranscriptSource source)
    {
        return {Kind::final, std::move(text), source, {}};
    }
    static ASREvent failure(STTError error)
    {
        return {Kind::error, {}, TranscriptSource::mic, std::move(error)};
    }
    static ASREvent ready() { return {Kind::ready, {}, TranscriptSource::mic, {}}; }
    static ASREvent disconnected() { return {Kind::disconnected, {}, TranscriptSource::mic, {}}; }

    friend bool operator==(const ASREvent&, const ASREvent&) = default;
};

} // namespace velnor
