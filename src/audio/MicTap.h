// The microphone's per-capture conversion: takes each buffer delivered by the input device (any
// rate, any number of channels, float), keeps its first channel, resamples it to 16 kHz with a
// streaming resampler, passes it through the echo canceller when there is one, and pushes it as
// one chunk of signed 16-bit little-endian samples. Logs the energy before and after conversion
// every energyLogEveryTaps buffers and hands the raw first channel to the audio debugger.
//
// Threading: process() and farEnd() run on pulse's callback thread, one call at a time; only they
// touch the converter and the counters. Neither waits: the chunk goes into an unbounded stream and
// the raw samples to the debugger's own queue.
#pragma once

#include "audio/AudioDebugger.h"
#include "audio/EchoCanceller.h"
#include "audio/Resampler.h"
#include "core/AsyncStream.h"

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <vector>

namespace velnor {

class MicTap {
public:
    static constexpr std::int64_t kOutputRate = 16000;
    static constexpr std::uint32_t kBufferFrames = 1600;

    // The nearest integer to inputRate / 1600 × intervalSec, and 1 when that is below 2.
    static std::int64_t energyLogEveryTaps(double inputRate, double energyLogIntervalSec);
    // ceil(frames × 16000 / inputRate): the most output samples one buffer may become.
    static std::size_t outputCapacity(std::size_t frames, std::uint32_t inputRate);
    // Float in [-1, 1] to 16-bit: scaled by 32768, rounded, clipped; NaN gives 0.
    static std::int16_t toInt16(float sample);

    MicTap(std::uint32_t inputRate, int channels, double energyLogIntervalSec,
           std::unique_ptr<Resampler> resampler, std::shared_ptr<EchoCanceller> echoCanceller,
           AsyncStream<QByteArray>::Writer producer, std::shared_ptr<AudioDebugger> debugger);

    // One input buffer of frameCount × channels interleaved samples.
    void process(const float* frames, std::size_t frameCount);

    std::int64_t tapCallCount() const { return m_tapCallCount; }
    std::int64_t energyLogEveryTaps() const { return m_energyLogEveryTaps; }
    double ratio() const { return m_ratio; }

private:
    const std::uint32_t m_inputRate;
    const int m_channels;
    const double m_ratio;
    const std::int64_t m_energyLogEveryTaps;
    std::unique_ptr<Resampler> m_resampler;
    std::shared_ptr<EchoCanceller> m_echoCanceller;
    AsyncStream<QByteArray>::Writer m_producer;
    std::shared_ptr<AudioDebugger> m_debugger;

    std::int64_t m_tapCallCount = 0;
    double m_rawEnergySum = 0;
    float m_rawPeak = 0;
    std::int64_t m_rawSampleCount = 0;
    double m_outEnergySum = 0;
    float m_outPeak = 0;
    std::int64_t m_outSampleCount = 0;
    bool m_converterFailed = false;
    bool m_echoCancellerFailed = false;

    std::vector<float> m_mono;
    std::vector<float> m_resampled;
    // 16 kHz samples ready to go out. The resampler and the echo canceller's 10 ms frames do not
    // follow the input buffers exactly, so a few samples may wait here for the next buffer.
    std::vector<float> m_ready;
};

} // namespace velnor
