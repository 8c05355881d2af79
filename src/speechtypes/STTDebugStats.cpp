/*
 * Accumulates per-period pipeline counters under m_mutex. The add methods bump a count and a byte
 * total. logIfDue prints one rate line and zeroes every counter once the interval has passed.
 * logFinal prints the counters as they stand, together with the whole run's length. Time comes
 * from the injected clock, which is read once at construction for both the period start and the
 * run start.
 */
#include "speechtypes/STTDebugStats.h"

#include "core/LogCategories.h"

namespace velnor {

STTDebugStats::STTDebugStats(double logIntervalSec, Clock clock)
    : m_logIntervalSec(logIntervalSec)
    , m_clock(std::move(clock))
    , m_lastLogTime(m_clock())
    , m_startTime(m_lastLogTime)
{}

void STTDebugStats::addMicChunk(std::int64_t bytes)
{
    std::lock_guard lock(m_mutex);
    ++m_micChunkCount;
    m_micBytes += bytes;
}

void STTDebugStats::addSpeakerChunk(std::int64_t bytes)
{
    std::lock_guard lock(m_mutex);
    ++m_speakerChunkCount;
    m_speakerBytes += bytes;
}

void STTDebugStats::addSentChunk(std::int64_t bytes)
{
    std::lock_guard lock(m_mutex);
    ++m_sentChunkCount;
    m_sentBytes += bytes;
}

void STTDebugStats::addASREvent()
{
    std::lock_guard lock(m_mutex);
    ++m_asrEventsReceived;
}

double STTDebugStats::elapsedLocked() const
{
    // Seconds since the last summary, or since construction. It takes no lock itself, so callers
    // hold m_mutex.
    return std::chrono::duration<double>(m_clock() - m_lastLogTime).count();
}

void STTDebugStats::logIfDue()
{
    std::lock_guard lock(m_mutex);
    const double elapsed = elapsedLocked();
    if (elapsed < m_logIntervalSec) {
        return;
    }
    // Rates are per second of the measured elapsed time, not of the nominal interval: 150 chunks
    // over 5.0 s give 30.0/s.
    const auto perSecond = [elapsed](std::int64_t count) { return static_cast<double>(count) / elapsed; };
    qCInfo(lcDebugStats).noquote() << QString::asprintf(
        "[STT Stats %.1fs] mic: %lld chunks (%s, %.1f/s) | speaker: %lld chunks (%s, %.1f/s) | sent: %lld "
        "chunks "
        "(%s, %.1f/s) | asr_events: %lld",
        elapsed, static_cast<long long>(m_micChunkCount), qUtf8Printable(formatBytes(m_micBytes)),
        perSecond(m_micChunkCount), static_cast<long long>(m_speakerChunkCount),
        qUtf8Printable(formatBytes(m_speakerBytes)), perSecond(m_speakerChunkCount),
        static_cast<long long>(m_sentChunkCount), qUtf8Printable(formatBytes(m_sentBytes)),
        perSecond(m_sentChunkCount), static_cast<long long>(m_asrEventsReceived));
    // Zeroing and starting the new period inside the same lock keeps a chunk counted concurrently
    // from landing between the log line and the reset.
    m_micChunkCount = m_speakerChunkCount = m_sentChunkCount = 0;
    m_micBytes = m_speakerBytes = m_sentBytes = 0;
    m_asrEventsReceived = 0;
    // The clock is read again instead of reusing the earlier reading, so the time spent formatting
    // and logging belongs to neither period.
    m_lastLogTime = m_clock();
}

void STTDebugStats::logFinal(const QString& label)
{
    std::lock_guard lock(m_mutex);
    const double elapsed = elapsedLocked();
    // The run is measured from construction and is never reset.
    const double run = std::chrono::duration<double>(m_clock() - m_startTime).count();
    // The counters cover the time since the last summary line, which may be much less than the run.
    qCInfo(lcDebugStats).noquote() << QString::asprintf(
        "[%s STT Stats last %.1fs of a %.1fs run] mic: %lld chunks (%s) | speaker: %lld chunks (%s) | sent: "
        "%lld "
        "chunks (%s) | asr_events: %lld",
        qUtf8Printable(label), elapsed, run, static_cast<long long>(m_micChunkCount),
        qUtf8Printable(formatBytes(m_micBytes)), static_cast<long long>(m_speakerChunkCount),
        qUtf8Printable(formatBytes(m_speakerBytes)), static_cast<long long>(m_sentChunkCount),
        qUtf8Printable(formatBytes(m_sentBytes)), static_cast<long long>(m_asrEventsReceived));
}

QString STTDebugStats::formatBytes(std::int64_t bytes)
{
    // Each threshold is one below its unit: 1,048,576 bytes prints as "1.0MB", 1,536 as "1.5KB"
    // and 1,023 as "1023B".
    if (bytes > 1'048'575) {
        return QString::asprintf("%.1fMB", static_cast<double>(bytes) / 1'048'576.0);
    }
    if (bytes > 1'023) {
        return QString::asprintf("%.1fKB", static_cast<double>(bytes) / 1'024.0);
    }
    return QString::number(bytes) + QLatin1Char('B');
}

} // namespace velnor
