#include "relay/SphinxWorker.h"

#include "DevstackLog.h"

#include <QFile>
#include <malloc.h>
#include <pocketsphinx.h>
#include <sphinxbase/ngram_model.h>

namespace velnor::devstack {

namespace {
constexpr qint64 kPartialEveryBytes = 16000; // a partial every 500 ms of speech
}

SphinxWorker::SphinxWorker(SphinxModel model)
    : m_model(std::move(model))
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
    const bool mixed = !m_model.mixLm.isEmpty() && m_model.mixWeight > 0;
    const QByteArray hmm = QFile::encodeName(m_model.acousticDir);
    const QByteArray lm = QFile::encodeName(m_model.lm);
    // Mixed: the decoder knows the second model's (larger) dictionary and gets its language model
    // once both are loaded.
    const QByteArray dict = QFile::encodeName(mixed ? m_model.mixDict : m_model.dict);
    // Dither: synthetic speech and a quiet output are runs of exact zeros, which the recogniser hears
    // far worse than the faint noise of a real room (about 10 points more words wrong). A fixed seed
    // keeps what it hears in a recording the same from run to run.
    m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict", dict.constData(),
                           "-dither", "yes", "-seed", "1", "-logfn", "/dev/null", nullptr);
    if (m_config && mixed) {
        // Chosen on the recogniser bench: a lighter language weight and a smaller word insertion
        // penalty than pocketsphinx's 6.5 and 0.65 (about 2 points fewer words wrong on questions and
        // on other talk).
        cmd_ln_set_float_r(m_config, "-lw", 5.5);
        cmd_ln_set_float_r(m_config, "-wip", 0.05);
    } else if (m_config) {
        cmd_ln_set_str_r(m_config, "-lm", lm.constData());
    }
    m_decoder = m_config ? ps_init(m_config) : nullptr;
    if (m_decoder && mixed && !loadMixedModel()) {
        ps_free(m_decoder);
        m_decoder = nullptr;
    }
    if (!m_decoder) {
        m_broken = true;
        qCCritical(lcDevstackRelay).noquote()
            << "pocketsphinx cannot load the model" << m_model.acousticDir << m_model.lm << m_model.dict;
        Q_EMIT failed(QStringLiteral("The local speech recogniser cannot load its model (%1, %2; install "
                                     "pocketsphinx-en-us)")
                          .arg(m_model.acousticDir, m_model.lm));
        return false;
    }
    return true;
}

bool SphinxWorker::loadMixedModel()
{
    // The words of the first model's dictionary that the merged one lacks.
    QFile words(m_model.dict);
    if (!words.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    while (!words.atEnd()) {
        const QByteArray line = words.readLine().trimmed();
        const qsizetype space = line.indexOf(' ');
        if (line.isEmpty() || line.startsWith('#') || space <= 0) {
            continue;
        }
        QByteArray word = line.left(space);
        if (const qsizetype paren = word.indexOf('('); paren > 0) {
            word.truncate(paren);
        }
        char* known = ps_lookup_word(m_decoder, word.constData());
        if (known) {
            ckd_free(known);
            continue;
        }
        ps_add_word(m_decoder, word.constData(), line.mid(space + 1).simplified().constData(), FALSE);
    }

    logmath_t* lmath = ps_get_logmath(m_decoder);
    const QByteArray firstPath = QFile::encodeName(m_model.lm);
    const QByteArray secondPath = QFile::encodeName(m_model.mixLm);
    ngram_model_t* models[2] = {ngram_model_read(m_config, firstPath.constData(), NGRAM_AUTO, lmath),
                                ngram_model_read(m_config, secondPath.constData(), NGRAM_AUTO, lmath)};
    if (!models[0] || !models[1]) {
        for (ngram_model_t* model : models) {
            if (model) {
                ngram_model_free(model);
            }
        }
        return false;
    }
    char first[] = "first";
    char second[] = "second";
    char* names[2] = {first, second};
    const float32 weights[2] = {float32(1.0 - m_model.mixWeight), float32(m_model.mixWeight)};
    // The set and the search hold references of their own.
    ngram_model_t* set = ngram_model_set_init(m_config, models, names, weights, 2);
    ngram_model_free(models[0]);
    ngram_model_free(models[1]);
    if (!set) {
        return false;
    }
    const bool ok = ps_set_lm(m_decoder, "mixed", set) == 0 && ps_set_search(m_decoder, "mixed") == 0;
    ngram_model_free(set);
    return ok;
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
