// The receiver of the computer's own audio: turns each delivered buffer of 16 kHz mono float
// samples into a chunk of signed 16-bit little-endian samples, logs the signal energy at a fixed
// time interval, and hands the float samples to the audio debugger.
//
// Threading: receive() runs on pulse's callback thread, one buffer at a time in delivery order;
// only it touches the counters. It never waits: the chunk goes into an unbounded stream and the
// raw samples to the debugger's own queue.
#pragma once

#include "audio/AudioDebugger.h"
#include "core/AsyncStream.h"

#include <QByteArray>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace velnor {

class SpeakerStreamOutput {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::int64_t kSampleRate = 16000;

    SpeakerStreamOutput(AsyncStream<QByteArray>::Writer continuation, std::shared_ptr<AudioDebugger> debugger,
                        double energyLogIntervalSec, Clock clock = std::chrono::steady_clock::now);

    // One delivered buffer of native-endian 32-bit float samples. Fewer than 4 bytes are ignored;
    // a trailing partial sample is not converted.
    void receive(const char* bytes, std::size_t size);

    // 32-bit float to 16-bit integer: clamped to ±1, scaled by 32767 and truncated; NaN gives 32767.
    static std::int16_t toInt16(float sample);

    std::int64_t tapCallCount() const { return m_tapCallCount; }

private:
    AsyncStream<QByteArray>::Writer m_continuation;
    std::shared_ptr<AudioDebugger> m_debugger;
    double m_energyLogIntervalSec;
    Clock m_clock;
    std::int64_t m_tapCallCount = 0;
    double m_energySum = 0;
    std::int64_t m_sampleCount = 0;
    float m_peak = 0;
    std::chrono::steady_clock::time_point m_lastLogTime;
};

} // namespace velnor
