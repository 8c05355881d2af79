// The offline English recogniser: pocketsphinx with Debian's en-us model, fed utterance by
// utterance by the energy voice detector. Decoding runs on a thread of its own per connection,
// so one slow stream never holds up the server.
#pragma once

#include "relay/Recognizer.h"

#include <QThread>

namespace velnor::devstack {

class SphinxRecognizer final : public Recognizer {
    Q_OBJECT
public:
    // modelDir holds en-us/ (acoustic model), en-us.lm.bin and cmudict-en-us.dict.
    explicit SphinxRecognizer(const QString& modelDir, QObject* parent = nullptr);
    ~SphinxRecognizer() override;
    void feed(const QByteArray& pcm) override;

private:
    QThread m_thread;
    QObject* m_worker; // lives on m_thread
};

} // namespace velnor::devstack
