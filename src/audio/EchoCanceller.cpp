/*
 * Drives a WebRTC audio processing module on 16 kHz mono float audio. create() configures the
 * module and gives up on the first non-zero status. Far-end samples collect in m_farPending and go
 * to the module one frame at a time, each just before a near-end frame in processNearEnd(), or at
 * once in analyzeFarEnd() when more than kMaxFarBacklogFrames are waiting. m_frameOut is the one
 * scratch output frame for both directions. Far-end audio is kept only after processNearEnd() has
 * been called once.
 */
#include "audio/EchoCanceller.h"

#include <algorithm>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace velnor {

namespace {

// One stream description for every input and output in both directions: 16 kHz, one channel, no
// keyboard channel.
const webrtc::StreamConfig kMono16k(EchoCanceller::kSampleRate, 1, false);

QString apmError(const char* step, int code)
{
    // For example, apmError("Initialize", -3) gives "Initialize failed (error -3)".
    return QStringLiteral("%1 failed (error %2)").arg(QLatin1String(step)).arg(code);
}

} // namespace

Expected<std::unique_ptr<EchoCanceller>, QString> EchoCanceller::create()
{
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    // Held in a unique_ptr so that every early failure return below destroys the module.
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    if (!apm) {
        return unexpected(QStringLiteral("the audio processing module could not be created"));
    }
    webrtc::ProcessingConfig streams;
    // Every stream of the processing config (near and far, input and output) gets the same mono 16
    // kHz format, matching the kMono16k passed to each processing call.
    for (webrtc::StreamConfig& stream : streams.streams) {
        stream = kMono16k;
    }
    if (int code = apm->Initialize(streams); code != webrtc::AudioProcessing::kNoError) {
        return unexpected(apmError("Initialize", code));
    }
    if (int code = apm->high_pass_filter()->Enable(true); code != webrtc::AudioProcessing::kNoError) {
        return unexpected(apmError("high-pass filter", code));
    }
    if (int code = apm->echo_cancellation()->enable_drift_compensation(false);
        code != webrtc::AudioProcessing::kNoError) {
        return unexpected(apmError("drift compensation", code));
    }
    if (int code = apm->echo_cancellation()->Enable(true); code != webrtc::AudioProcessing::kNoError) {
        return unexpected(apmError("echo cancellation", code));
    }
    if (int code = apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
        code != webrtc::AudioProcessing::kNoError) {
        return unexpected(apmError("noise suppression level", code));
    }
    if (int code = apm->noise_suppression()->Enable(true); code != webrtc::AudioProcessing::kNoError) {
        return unexpected(apmError("noise suppression", code));
    }
    // The raw pointer goes straight to the private constructor, which takes ownership again in
    // m_apm.
    return std::unique_ptr<EchoCanceller>(new EchoCanceller(apm.release()));
}

// m_frameOut holds exactly one frame, because each call to the module writes one frame.
EchoCanceller::EchoCanceller(webrtc::AudioProcessing* apm)
    : m_apm(apm)
    , m_frameOut(kFrameSize)
{}

EchoCanceller::~EchoCanceller() = default;

void EchoCanceller::analyzeFarEnd(const float* samples, std::size_t count)
{
    if (!m_nearStarted) {
        return;
    }
    // New samples go after any partial frame already waiting, so frames stay contiguous from
    // m_farOffset.
    m_farPending.insert(m_farPending.end(), samples, samples + count);
    // Counts whole frames not yet given to the module. For example, with the offset at 0 and 800
    // samples pending, 5 frames wait; that is one over 4, so one frame is analyzed now and four
    // are left for the near end.
    const std::size_t waiting = (m_farPending.size() - m_farOffset) / kFrameSize;
    if (waiting > kMaxFarBacklogFrames) {
        analyzeFarFrames(waiting - kMaxFarBacklogFrames);
    }
}

void EchoCanceller::analyzeFarFrames(std::size_t frames)
{
    // Stops early when fewer whole frames remain than were asked for, so a partial frame is never
    // sent.
    for (; frames > 0 && m_farOffset + kFrameSize <= m_farPending.size(); --frames) {
        const float* src[] = {m_farPending.data() + m_farOffset};
        float* dst[] = {m_frameOut.data()};
        // The processed far-end frame in m_frameOut is not used. On an error the code is kept, but
        // the frame still counts as consumed and is not retried.
        if (int code = m_apm->ProcessReverseStream(src, kMono16k, kMono16k, dst); code != 0) {
            m_lastError = code;
        }
        m_farOffset += kFrameSize;
    }
    // Moved down only once in a while: the vector keeps its capacity, so nothing is allocated.
    if (m_farOffset >= 8 * kFrameSize || m_farOffset == m_farPending.size()) {
        // Runs after 8 frames (1,280 samples) have been consumed, or when everything is consumed.
        // Any partial frame moves to the front and the offset returns to 0.
        m_farPending.erase(m_farPending.begin(),
                           m_farPending.begin() + static_cast<std::ptrdiff_t>(m_farOffset));
        m_farOffset = 0;
    }
}

int EchoCanceller::processNearEnd(const float* samples, std::size_t count, std::vector<float>& out)
{
    // From now on analyzeFarEnd() keeps far-end audio instead of dropping it.
    m_nearStarted = true;
    m_nearPending.insert(m_nearPending.end(), samples, samples + count);
    int failed = 0;
    std::size_t offset = 0;
    // For example, 400 pending samples give frames at 0 and 160; offset ends at 320 and 80 samples
    // wait for the next call.
    for (; offset + kFrameSize <= m_nearPending.size(); offset += kFrameSize) {
        // Gives one waiting far-end frame to the module before each near-end frame. When none is
        // waiting, the near frame is processed on its own.
        analyzeFarFrames(1);
        const float* frame = m_nearPending.data() + offset;
        const float* src[] = {frame};
        float* dst[] = {m_frameOut.data()};
        // The delay is set again before every frame, because the module takes it per processed
        // frame.
        m_apm->set_stream_delay_ms(m_streamDelayMs);
        if (int code = m_apm->ProcessStream(src, kMono16k, kMono16k, dst); code != 0) {
            m_lastError = code;
            ++failed;
            // On failure the input frame is copied unchanged, so out still grows by one frame per
            // input frame.
            out.insert(out.end(), frame, frame + kFrameSize);
        } else {
            out.insert(out.end(), m_frameOut.begin(), m_frameOut.end());
        }
    }
    // Only whole processed frames are removed; a trailing partial frame stays for the next call.
    m_nearPending.erase(m_nearPending.begin(), m_nearPending.begin() + static_cast<std::ptrdiff_t>(offset));
    return failed;
}

} // namespace velnor
