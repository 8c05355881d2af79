// Removes the computer's own output (the far end, as played) from the microphone signal (the near
// end) with WebRTC's audio processing: echo cancellation with the extended, delay-agnostic filter,
// noise suppression and a high-pass filter, on 16 kHz mono float audio in 10 ms frames. Input of
// any length is gathered into whole frames; a partial frame waits for the next call.
//
// Threading: none of its own. analyzeFarEnd() and processNearEnd() must not run at the same time;
// the microphone capture calls both from pulse's one callback thread.
#pragma once

#include "core/Expected.h"

#include <QString>
#include <cstddef>
#include <memory>
#include <vector>

namespace webrtc {
class AudioProcessing;
}

namespace velnor {

class EchoCanceller {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr std::size_t kFrameSize = 160; // 10 ms
    // The far end is recorded in buffers of three frames: one wake-up of the sound thread per 30 ms
    // instead of per frame. Not longer than the microphone's buffers (MicTap::kBufferFrames, 33 ms
    // at 48 kHz), so a far-end frame still reaches the canceller before its echo does.
    static constexpr std::size_t kFarEndBufferFrames = 3 * kFrameSize;
    // Far-end frames held for the near end; beyond this (the microphone stalled or runs slower
    // than the output) the oldest go to the module at once.
    static constexpr std::size_t kMaxFarBacklogFrames = 4;

    // Fails with a reason when the module refuses to start.
    static Expected<std::unique_ptr<EchoCanceller>, QString> create();
    ~EchoCanceller();
    EchoCanceller(const EchoCanceller&) = delete;
    EchoCanceller& operator=(const EchoCanceller&) = delete;

    // The far end: what the computer plays, as it is played. Far-end audio that arrives before the
    // first near-end audio is dropped, so the two start together. Complete frames wait for the near
    // end (at most kMaxFarBacklogFrames of them), so that far and near frames reach the module in
    // turn whatever the sizes of the buffers they arrive in.
    void analyzeFarEnd(const float* samples, std::size_t count);

    // The near end: appends the processed samples of every complete frame to out, each processed
    // after one waiting far-end frame. A frame the module fails on is passed through unprocessed,
    // so no audio is lost; the result is the number of such frames in this call.
    int processNearEnd(const float* samples, std::size_t count, std::vector<float>& out);

    // The delay between a far-end frame and its echo in the near end, as far as it is known; the
    // delay-agnostic filter finds the rest itself.
    void setStreamDelayMs(int delayMs) { m_streamDelayMs = delayMs; }
    // The last error code of the module (0 when none).
    int lastError() const { return m_lastError; }

private:
    explicit EchoCanceller(webrtc::AudioProcessing* apm);
    void analyzeFarFrames(std::size_t frames);

    std::unique_ptr<webrtc::AudioProcessing> m_apm;
    std::vector<float> m_farPending; // complete frames first, then part of one
    std::size_t m_farOffset = 0;     // where the frames not yet given to the module start
    std::vector<float> m_nearPending;
    std::vector<float> m_frameOut;
    int m_streamDelayMs = 0;
    int m_lastError = 0;
    bool m_nearStarted = false;
};

} // namespace velnor
