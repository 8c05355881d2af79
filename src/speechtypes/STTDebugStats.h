// Counters of one listening period's audio pipeline (chunks and bytes per source, chunks and bytes
// sent to the relay, transcript events received) with a periodic summary line and a final line.
// Thread-safe: every update and log line takes one lock, so the captures and both connections may
// count into it from wherever they run.
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace velnor {

class STTDebugStats {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit STTDebugStats(double logIntervalSec, Clock clock = std::chrono::steady_clock::now);

    void addMicChunk(std::int64_t bytes);
    void addSpeakerChunk(std::int64_t bytes);
    void addSentChunk(std::int64_t bytes);
    void addASREvent();

    // Logs the summary line and starts a new period when the interval has passed since the last one.
    void logIfDue();
    // Logs the period's figures under label; the counters are left as they are.
    void logFinal(const QString& label);

    double logIntervalSec() const { return m_logIntervalSec; }

    static QString formatBytes(std::int64_t bytes);

private:
    double elapsedLocked() const;

    const double m_logIntervalSec;
    const Clock m_clock;
    mutable std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_lastLogTime;
    const std::chrono::steady_clock::time_point m_startTime;
    std::int64_t m_micChunkCount = 0;
    std::int64_t m_speakerChunkCount = 0;
    std::int64_t m_sentChunkCount = 0;
    std::int64_t m_micBytes = 0;
    std::int64_t m_speakerBytes = 0;
    std::int64_t m_sentBytes = 0;
    std::int64_t m_asrEventsReceived = 0;
};

} // namespace velnor
