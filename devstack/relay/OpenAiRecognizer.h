// A recogniser that sends each utterance to an OpenAI-compatible transcription server
// (POST /v1/audio/transcriptions, a multipart form with the utterance as a WAV file, as
// whisper.cpp's server and other local servers offer it). The energy voice detector cuts the
// stream; an utterance goes out as soon as it ends, and its text comes back as a final (no
// partials). Replies are passed on in the order the utterances were said; a failed one is
// reported and the next ones go on.
#pragma once

#include "relay/EnergyVad.h"
#include "relay/Recognizer.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QUrl>

class QNetworkReply;

namespace velnor::devstack {

class OpenAiRecognizer final : public Recognizer {
    Q_OBJECT
public:
    struct Settings {
        QUrl url;              // the transcriptions endpoint, in full
        QByteArray key;        // sent as a bearer token when set
        QString model;         // the form's "model"
        QString language;      // the meeting language ("en", "de-DE", ...); empty: the server guesses
        int timeoutMs = 30000; // a reply that has sent nothing for this long has failed
    };
    // Utterances awaiting their reply at most; one more is dropped and reported.
    static constexpr int kMaxPending = 16;

    explicit OpenAiRecognizer(Settings settings, QObject* parent = nullptr);
    ~OpenAiRecognizer() override;
    void feed(const QByteArray& pcm) override;

    // A 16 kHz mono 16-bit WAV file of the audio.
    static QByteArray wavFile(const QByteArray& pcm);

private:
    struct Pending {
        QNetworkReply* reply = nullptr;
        bool done = false;
        QString text;  // when done without error
        QString error; // when it failed
    };
    void send(const QByteArray& pcm);
    void finished(QNetworkReply* reply);
    void deliver();
    QString failure(QNetworkReply* reply, const QByteArray& body) const;

    Settings m_settings;
    QNetworkAccessManager m_nam;
    EnergyVad m_vad;
    QByteArray m_utterance;
    QList<Pending> m_pending; // in the order they were said
};

} // namespace velnor::devstack
