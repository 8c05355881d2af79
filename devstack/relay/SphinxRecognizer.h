// The offline English recogniser: pocketsphinx with Debian's en-us model, fed utterance by
// utterance by the energy voice detector. Decoding runs on a thread of its own per connection,
// so one slow stream never holds up the server, and it ends on its own when the recogniser goes.
#pragma once

#include "relay/Recognizer.h"
#include "relay/SphinxWorker.h"

#include <QThread>
#include <atomic>
#include <memory>

namespace velnor::devstack {

struct DevstackOptions;

// The files of the language model the options choose (--sphinx-lm), with the acoustic model.
SphinxModel sphinxModelFor(const DevstackOptions& options);

class SphinxRecognizer final : public Recognizer {
    Q_OBJECT
public:
    explicit SphinxRecognizer(const SphinxModel& model, QObject* parent = nullptr);
    ~SphinxRecognizer() override;
    // Waits for the decoding threads of recognisers already gone (before the relay goes).
    static void waitForEndedThreads();
    // Decoders alive: of the recognisers there are, and of those gone whose thread still ends.
    static int liveDecoders();
    void feed(const QByteArray& pcm) override;
    qint64 queuedBytes() const override;

private:
    // Shared with the audio on its way to the worker, which may still be queued when this goes.
    struct Queue {
        std::atomic<qint64> bytes{0};
        std::atomic<bool> stopped{false};
    };
    std::shared_ptr<Queue> m_queue = std::make_shared<Queue>();
    QThread* m_thread; // ends and is deleted after this recogniser
    QObject* m_worker; // lives on m_thread
};

} // namespace velnor::devstack
