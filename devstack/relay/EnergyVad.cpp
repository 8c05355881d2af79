/*
 * Tracks speech in 16-bit PCM by loudness. feed cuts its input into fixed frames and passes each
 * to frame. While quiet, frame keeps a short pre-roll. After startFrames voiced frames in a row it
 * opens an utterance, and after endFrames quiet ones or maxFrames in all it closes it. Events come
 * out in order as SpeechStarted, Speech with audio, then SpeechEnded. flush closes any open
 * utterance and resets the counters.
 */
#include "relay/EnergyVad.h"

#include <cmath>
#include <cstring>

namespace velnor::devstack {

namespace {
// Two bytes per 16-bit sample, which levelDbfs copies in host byte order.
constexpr int kFrameBytes = EnergyVad::kFrameSamples * 2;
}

EnergyVad::EnergyVad()
    : EnergyVad(Settings{})
{}

EnergyVad::EnergyVad(Settings settings)
    : m_settings(settings)
{}

double EnergyVad::levelDbfs(const QByteArray& frame)
{
    double sum = 0;
    const int samples = int(frame.size() / 2);
    for (int i = 0; i < samples; ++i) {
        qint16 s;
        std::memcpy(&s, frame.constData() + 2 * i, 2);
        sum += double(s) * double(s);
    }
    // RMS scaled to full scale: an RMS of 0.1 gives -20 dBFS. Pure silence gives -120 instead of
    // the log of zero, and max(1, samples) keeps an empty frame from dividing by zero.
    const double rms = std::sqrt(sum / std::max(1, samples)) / 32768.0;
    return rms > 0 ? 20.0 * std::log10(rms) : -120.0;
}

QList<VadEvent> EnergyVad::feed(const QByteArray& pcm)
{
    QList<VadEvent> out;
    m_pending += pcm;
    qsizetype offset = 0;
    // Bytes short of a whole frame stay in m_pending for the next feed. flush does not discard
    // them.
    while (m_pending.size() - offset >= kFrameBytes) {
        frame(m_pending.mid(offset, kFrameBytes), out);
        offset += kFrameBytes;
    }
    m_pending.remove(0, offset);
    return out;
}

QList<VadEvent> EnergyVad::flush()
{
    QList<VadEvent> out;
    if (m_inSpeech) {
        out.append({VadEvent::Kind::SpeechEnded, {}});
    }
    m_inSpeech = false;
    m_voicedRun = m_quietRun = m_utteranceFrames = 0;
    m_preRoll.clear();
    return out;
}

void EnergyVad::frame(const QByteArray& frame, QList<VadEvent>& out)
{
    const bool voiced = levelDbfs(frame) > m_settings.thresholdDbfs;
    if (!m_inSpeech) {
        m_preRoll.append(frame);
        // The pre-roll holds at most preRollFrames frames, dropping the oldest first.
        if (m_preRoll.size() > m_settings.preRollFrames) {
            m_preRoll.removeFirst();
        }
        m_voicedRun = voiced ? m_voicedRun + 1 : 0;
        if (m_voicedRun < m_settings.startFrames) {
            return;
        }
        m_inSpeech = true;
        m_quietRun = 0;
        // The pre-roll frames count toward maxFrames, so an utterance's limit includes the audio
        // from before the onset.
        m_utteranceFrames = int(m_preRoll.size());
        out.append({VadEvent::Kind::SpeechStarted, {}});
        // The current frame is already in the pre-roll, so this one Speech event carries both the
        // onset audio and the frames that triggered the start.
        out.append({VadEvent::Kind::Speech, m_preRoll.join()});
        m_preRoll.clear();
        return;
    }
    out.append({VadEvent::Kind::Speech, frame});
    ++m_utteranceFrames;
    m_quietRun = voiced ? 0 : m_quietRun + 1;
    // Trailing quiet frames have already gone out as Speech before SpeechEnded.
    if (m_quietRun >= m_settings.endFrames || m_utteranceFrames >= m_settings.maxFrames) {
        out.append({VadEvent::Kind::SpeechEnded, {}});
        m_inSpeech = false;
        m_voicedRun = m_quietRun = m_utteranceFrames = 0;
    }
}

} // namespace velnor::devstack
