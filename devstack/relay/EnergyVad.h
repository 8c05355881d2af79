// A simple energy voice-activity detector over 16 kHz s16le mono audio: it cuts the stream into
// utterances (speech starts after a few loud frames, ends after a stretch of quiet ones) and
// keeps a little audio from before the start so the first sound is not clipped.
#pragma once

#include <QByteArray>
#include <QList>

namespace velnor::devstack {

struct VadEvent {
    enum class Kind { SpeechStarted, Speech, SpeechEnded };
    Kind kind;
    QByteArray pcm; // the audio of a Speech event
};

class EnergyVad {
public:
    struct Settings {
        double thresholdDbfs = -42.0; // a 20 ms frame louder than this counts as voiced
        int startFrames = 3;          // voiced frames in a row that start an utterance
        int endFrames = 35;           // quiet frames in a row that end it (700 ms)
        int preRollFrames = 10;       // audio kept from before the start (200 ms)
        int maxFrames = 1000;         // an utterance is cut after 20 s
    };
    static constexpr int kFrameSamples = 320; // 20 ms at 16 kHz

    EnergyVad();
    explicit EnergyVad(Settings settings);

    // Takes any number of bytes (a sample may be split across calls).
    QList<VadEvent> feed(const QByteArray& pcm);
    // Ends an utterance in progress (the stream has ended).
    QList<VadEvent> flush();
    bool inSpeech() const { return m_inSpeech; }

private:
    void frame(const QByteArray& frame, QList<VadEvent>& out);
    static double levelDbfs(const QByteArray& frame);

    Settings m_settings;
    QByteArray m_pending;
    QList<QByteArray> m_preRoll;
    bool m_inSpeech = false;
    int m_voicedRun = 0;
    int m_quietRun = 0;
    int m_utteranceFrames = 0;
};

} // namespace velnor::devstack
