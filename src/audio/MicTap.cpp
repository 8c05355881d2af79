/*
 * Converts each microphone buffer delivered on pulse's thread. It keeps the first channel, writes
 * it to the raw debug stage and adds it to the raw energy totals. It then resamples to
 * kOutputRate, runs the echo canceller when there is one, converts to little-endian 16-bit and
 * pushes one chunk. Samples that do not fit the chunk stay in m_ready for the next call. Every
 * m_energyLogEveryTaps calls, RMS and peak levels are logged and the totals reset.
 */
#include "audio/MicTap.h"

#include "core/LogCategories.h"

#include <QtEndian>
#include <cmath>

namespace velnor {

std::int64_t MicTap::energyLogEveryTaps(double inputRate, double energyLogIntervalSec)
{
    // 1,600 frames per buffer gives callbacks per second. For example, at 48,000 Hz with a 5 s
    // interval: 48000 / 1600 = 30, and 30 × 5 = 150 calls.
    const double taps = std::round(inputRate / 1600.0 * energyLogIntervalSec); // halves away from zero
    // Any result below 2 (1, 0 or negative) means logging on every call.
    if (!(taps >= 2)) {
        return 1; // also NaN
    }
    // Capped so that the cast stays within int64, even for an infinite result.
    return taps > 1e15 ? static_cast<std::int64_t>(1e15) : static_cast<std::int64_t>(taps);
}

std::size_t MicTap::outputCapacity(std::size_t frames, std::uint32_t inputRate)
{
    // A zero rate gives no output and avoids dividing by zero.
    if (inputRate == 0) {
        return 0;
    }
    // Rounds up. For example, 1,600 frames at 48,000 Hz give 533.3, so 534; at 44,100 Hz they give
    // 580.5, so 581.
    return (frames * static_cast<std::size_t>(kOutputRate) + inputRate - 1) / inputRate;
}

std::int16_t MicTap::toInt16(float sample)
{
    // NaN becomes silence, because the clamp below would not catch it.
    if (std::isnan(sample)) {
        return 0;
    }
    // For example, 0.5 gives 16384, and 1.0 gives 32768, which the clamp lowers to 32767; -1.0
    // stays at -32768.
    const float scaled = std::round(sample * 32768.0f);
    return static_cast<std::int16_t>(std::min(std::max(scaled, -32768.0f), 32767.0f));
}

MicTap::MicTap(std::uint32_t inputRate, int channels, double energyLogIntervalSec,
               std::unique_ptr<Resampler> resampler, std::shared_ptr<EchoCanceller> echoCanceller,
               AsyncStream<QByteArray>::Writer producer, std::shared_ptr<AudioDebugger> debugger)
    : m_inputRate(inputRate)
    , m_channels(std::max(channels, 1))
    , m_ratio(static_cast<double>(inputRate) / static_cast<double>(kOutputRate))
    , m_energyLogEveryTaps(energyLogEveryTaps(inputRate, energyLogIntervalSec))
    , m_resampler(std::move(resampler))
    , m_echoCanceller(std::move(echoCanceller))
    , m_producer(std::move(producer))
    , m_debugger(std::move(debugger))
{}

void MicTap::process(const float* frames, std::size_t frameCount)
{
    // Counted before the null check, so a null buffer still advances the logging period even
    // though it logs nothing itself.
    ++m_tapCallCount;
    if (!frames) {
        return;
    }

    // The first channel only.
    m_mono.resize(frameCount);
    for (std::size_t i = 0; i < frameCount; ++i) {
        // Frames are interleaved; for example, in stereo frame 2's first sample is at index 4.
        m_mono[i] = frames[i * static_cast<std::size_t>(m_channels)];
    }

    if (m_debugger) {
        // Stored as 32-bit float at the input rate, before any conversion.
        m_debugger->write(AudioDebugStage::micRaw,
                          QByteArray(reinterpret_cast<const char*>(m_mono.data()),
                                     static_cast<qsizetype>(frameCount * sizeof(float))),
                          m_inputRate, 32, true);
    }

    // Raw levels are measured on the mono input, before resampling and echo cancellation.
    for (float s : m_mono) {
        m_rawEnergySum += static_cast<double>(s * s);
        m_rawPeak = std::max(m_rawPeak, std::fabs(s));
    }
    m_rawSampleCount += static_cast<std::int64_t>(frameCount);

    // No chunk is longer than this buffer's share at 16 kHz, rounded up, so a backlog in m_ready
    // drains only slowly.
    const std::size_t capacity = outputCapacity(frameCount, m_inputRate);

    // Emptied so that only this buffer's converted samples are handed on.
    m_resampled.clear();
    if (auto converted = m_resampler->process(m_mono.data(), frameCount, m_resampled); !converted) {
        // Logged once per capture: a resampler that fails does so for every buffer.
        if (!m_converterFailed) {
            qCCritical(lcMicCapture).noquote()
                << QStringLiteral("Converter error: %1").arg(converted.error());
        }
        m_converterFailed = true;
        // Nothing is pushed for this buffer. The flag is never reset, so a later success does not
        // log again either.
        return;
    }
    if (m_echoCanceller) {
        // Appends only whole processed 10 ms frames to m_ready; the canceller keeps any partial
        // frame.
        const int failedFrames =
            m_echoCanceller->processNearEnd(m_resampled.data(), m_resampled.size(), m_ready);
        if (failedFrames > 0 && !m_echoCancellerFailed) {
            m_echoCancellerFailed = true;
            qCCritical(lcMicCapture).noquote()
                << QStringLiteral("Echo canceller error %1; passing the microphone through unprocessed")
                       .arg(m_echoCanceller->lastError());
        }
    } else {
        // Without a canceller, every resampled sample is ready at once.
        m_ready.insert(m_ready.end(), m_resampled.begin(), m_resampled.end());
    }

    // For example, at 48 kHz a 1,600-frame buffer allows 534 samples; any samples beyond that wait
    // in m_ready.
    const std::size_t outCount = std::min(m_ready.size(), capacity);
    QByteArray chunk(static_cast<qsizetype>(outCount * 2), Qt::Uninitialized);
    char* out = chunk.data();
    for (std::size_t i = 0; i < outCount; ++i) {
        const std::int16_t v = toInt16(m_ready[i]);
        // The output level is measured on the quantized value, so it reflects what is actually
        // sent.
        const float x = static_cast<float>(v) * (1.0f / 32768.0f);
        m_outEnergySum += static_cast<double>(x * x);
        m_outPeak = std::max(m_outPeak, std::fabs(x));
        // Little-endian whatever the host's byte order.
        qToLittleEndian<qint16>(v, out + 2 * i);
    }
    m_outSampleCount += static_cast<std::int64_t>(outCount);
    m_ready.erase(m_ready.begin(), m_ready.begin() + static_cast<std::ptrdiff_t>(outCount));

    // m_energyLogEveryTaps is never below 1, so the modulo is always defined.
    if (m_tapCallCount % m_energyLogEveryTaps == 0) {
        const auto rms = [](double sum, std::int64_t count) {
            // A period with no samples reports 0 instead of dividing by zero.
            return count >= 1 ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
        };
        qCInfo(lcMicCapture).noquote()
            << QString::asprintf("Energy: rawRMS=%.6f rawPeak=%.6f outRMS=%.6f outPeak=%.6f",
                                 rms(m_rawEnergySum, m_rawSampleCount), static_cast<double>(m_rawPeak),
                                 rms(m_outEnergySum, m_outSampleCount), static_cast<double>(m_outPeak));
        // Reset so each logged line covers only its own period.
        m_rawEnergySum = 0;
        m_rawSampleCount = 0;
        m_rawPeak = 0;
        m_outEnergySum = 0;
        m_outSampleCount = 0;
        m_outPeak = 0;
    }

    // When nothing was ready, the chunk pushed is empty.
    m_producer.push(std::move(chunk));
}

} // namespace velnor
