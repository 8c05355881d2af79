// The decoding half of SphinxRecognizer; lives on the recogniser's own thread.
#pragma once

#include "relay/EnergyVad.h"

#include <QObject>

struct ps_decoder_s;
struct cmd_ln_s;

namespace velnor::devstack {

// The files a pocketsphinx decoder loads.
struct SphinxModel {
    QString acousticDir; // the acoustic model (en-us/)
    QString lm;          // the language model (ARPA text or pocketsphinx binary)
    QString dict;        // pronunciations of the language model's words
    // A second language model mixed in with this share of the probability (0: none), and the
    // dictionary of the decoder then (the words of dict that it lacks are added to it).
    QString mixLm;
    QString mixDict;
    double mixWeight = 0;
};

class SphinxWorker : public QObject {
    Q_OBJECT
public:
    explicit SphinxWorker(SphinxModel model);
    ~SphinxWorker() override;

    // Loads the decoder now rather than with the first audio; false when it cannot.
    bool load() { return ensureDecoder(); }
    void feed(const QByteArray& pcm);

Q_SIGNALS:
    void partialResult(const QString& text);
    void finalResult(const QString& text);
    void failed(const QString& message);

private:
    bool ensureDecoder();
    bool loadMixedModel();
    QString hypothesis();

    SphinxModel m_model;
    cmd_ln_s* m_config = nullptr;
    ps_decoder_s* m_decoder = nullptr;
    bool m_broken = false;
    EnergyVad m_vad;
    qint64 m_bytesSincePartial = 0;
    QString m_lastPartial;
};

} // namespace velnor::devstack
