#include "relay/SphinxWorker.h"

#include "DevstackLog.h"

#include <QFile>
#include <malloc.h>
#include <pocketsphinx.h>

namespace velnor::devstack {

namespace {
constexpr qint64 kPartialEveryBytes = 16000; // a partial every 500 ms of speech
}

SphinxWorker::SphinxWorker(QString modelDir)
    : m_modelDir(std::move(modelDir))
{}

SphinxWorker::~SphinxWorker()
{
    if (m_decoder) {
        ps_free(m_decoder);
    }
    if (m_config) {
        cmd_ln_free_r(m_config);
    }
    malloc_trim(0); // the decoder was about 90 MB of this thread's heap arena
}

bool SphinxWorker::ensureDecoder()
{
    if (m_decoder || m_broken) {
        return m_decoder != nullptr;
    }
    const QByteArray hmm = QFile::encodeName(m_modelDir + QStringLiteral("/en-us"));
    const QByteArray lm = QFile::encodeName(m_modelDir + QStringLiteral("/en-us.lm.bin"));
    const QByteArray dict = QFile::encodeName(m_modelDir + QStringLiteral("/cmudict-en-us.dict"));
    m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                           dict.constData(), "-logfn", "/dev/null", nullptr);
    m_decoder = m_config ? ps_init(m_config) : nullptr;
    if (!m_decoder) {
        m_broken = true;
        qCCritical(lcDevstackRelay).noquote() << "pocketsphinx cannot load the model in" << m_modelDir;
        Q_EMIT failed(QStringLiteral("The local speech recogniser cannot load its model from %1 (install "
                                     "pocketsphinx-en-us)")
                          .arg(m_modelDir));
        return false;
    }
    return true;
}

QString SphinxWorker::hypothesis()
{
    int32 score = 0;
    const char* text = ps_get_hyp(m_decoder, &score);
    return text ? QString::fromUtf8(text).simplified() : QString();
}

void SphinxWorker::feed(const QByteArray& pcm)
{
    if (!ensureDecoder()) {
        return;
    }
    for (const VadEvent& event : m_vad.feed(pcm)) {
        switch (event.kind) {
        case VadEvent::Kind::SpeechStarted:
            ps_start_utt(m_decoder);
            m_bytesSincePartial = 0;
            m_lastPartial.clear();
            break;
        case VadEvent::Kind::Speech: {
            ps_process_raw(m_decoder, reinterpret_cast<const int16*>(event.pcm.constData()),
                           size_t(event.pcm.size() / 2), FALSE, FALSE);
            m_bytesSincePartial += event.pcm.size();
            if (m_bytesSincePartial >= kPartialEveryBytes) {
                m_bytesSincePartial = 0;
                const QString partial = hypothesis();
                if (!partial.isEmpty() && partial != m_lastPartial) {
                    m_lastPartial = partial;
                    Q_EMIT partialResult(partial);
                }
            }
            break;
        }
        case VadEvent::Kind::SpeechEnded: {
            ps_end_utt(m_decoder);
            const QString text = hypothesis();
            if (!text.isEmpty()) {
                Q_EMIT finalResult(text);
            }
            break;
        }
        }
    }
}

} // namespace velnor::devstack
