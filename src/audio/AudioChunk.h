// One piece of converted audio: its source and signed 16-bit little-endian mono samples at
// 16,000 per second, no header (sample count = byte count / 2).
#pragma once

#include "speechtypes/TranscriptSource.h"

#include <QByteArray>

namespace velnor {

struct AudioChunk {
    static constexpr int kSampleRate = 16000;

    TranscriptSource source = TranscriptSource::mic;
    QByteArray data;
};

} // namespace velnor
