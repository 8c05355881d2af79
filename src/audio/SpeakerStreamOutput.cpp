/*
 * Converts each buffer of float samples from pulse into a chunk of 16-bit little-endian samples
 * and pushes it to the stream writer. Alongside, it sums squared samples and tracks the peak over
 * a time window, logs both at the configured interval, then resets them. The constructor takes the
 * clock's current time as the start of the first window, so the first log comes one interval after
 * construction, not after the first buffer. The tap-call count is never reset.
 */
#include "audio/SpeakerStreamOutput.h"

#include "core/LogCategories.h"

#include <QtEndian>
#include <cmath>
#include <cstring>

namespace velnor {

SpeakerStreamOutput::SpeakerStreamOutput(AsyncStream<QByteArray>::Writer continuation,
                                         std::shared_ptr<AudioDebugger> debugger, double energyLogIntervalSec,
                                         Clock clock)
    : m_continuation(std::move(continuation))
    , m_debugger(std::move(debugger))
    , m_energyLogIntervalSec(energyLogIntervalSec)
    , m_clock(std::move(clock))
    , m_lastLogTime(m_clock())
{}

std::int16_t SpeakerStreamOutput::toInt16(float sample)
{
    if (std::isnan(sample)) {
        return 32767;
    }
    const float clamped = std::min(std::max(sample, -1.0f), 1.0f);
    // Truncation goes toward zero: 0.99999 gives 32766 and -1.0 gives -32767, so -32768 is never
    // produced.
    return static_cast<std::int16_t>(std::trunc(clamped * 32767.0f));
}

void SpeakerStreamOutput::receive(const char* bytes, std::size_t size)
{
    if (!bytes || size < sizeof(float)) {
        return;
    }
    const std::size_t count = size / sizeof(float);
    if (m_debugger) {
        m_debugger->write(AudioDebugStage::speakerRaw, QByteArray(bytes, static_cast<qsizetype>(size)),
                          kSampleRate, 32, true);
    }

    QByteArray chunk(static_cast<qsizetype>(count * 2), Qt::Uninitialized);
    char* out = chunk.data();
    for (std::size_t i = 0; i < count; ++i) {
        float x;
        // memcpy reads each float without assuming the byte pointer is suitably aligned for a
        // float.
        std::memcpy(&x, bytes + i * sizeof(float), sizeof(float));
        // NaN samples are left out of the energy and peak, yet m_sampleCount still counts them.
        if (!std::isnan(x)) {
            m_energySum += static_cast<double>(x * x);
            m_peak = std::max(m_peak, std::fabs(x));
        }
        qToLittleEndian<qint16>(toInt16(x), out + 2 * i);
    }
    m_sampleCount += static_cast<std::int64_t>(count);
    ++m_tapCallCount;

    const auto now = m_clock();
    // An interval of 0 or less logs on every buffer.
    if (std::chrono::duration<double>(now - m_lastLogTime).count() >= m_energyLogIntervalSec) {
        const double rms =
            m_sampleCount >= 1 ? std::sqrt(m_energySum / static_cast<double>(m_sampleCount)) : 0.0;
        qCInfo(lcSpeakerCapture).noquote()
            << QString::asprintf("Speaker energy: RMS=%.6f peak=%.6f samples=%lld", rms,
                                 static_cast<double>(m_peak), static_cast<long long>(m_sampleCount));
        m_energySum = 0;
        m_sampleCount = 0;
        m_peak = 0;
        m_lastLogTime = now;
    }

    m_continuation.push(std::move(chunk));
}

} // namespace velnor
