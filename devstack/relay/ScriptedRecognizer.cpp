/*
 * Makes each utterance the voice detector finds into the next line of a script. Partials grow by
 * one word for every wordMs of speech, and the whole line comes as the final when the speech ends.
 * The built-in script wraps around; a script given by the caller is said once, after which further
 * utterances are ignored.
 */
#include "relay/ScriptedRecognizer.h"

#include "DevstackLog.h"

namespace velnor::devstack {

ScriptedRecognizer::ScriptedRecognizer(QStringList script, int wordMs, QObject* parent)
    : Recognizer(parent)
    , m_repeat(script.isEmpty())
    , m_script(m_repeat ? defaultScript() : std::move(script))
    , m_wordBytes(wordMs * 32) // 16 kHz, 2 bytes a sample
{}

QStringList ScriptedRecognizer::defaultScript()
{
    return {QStringLiteral("What is the difference between a process and a thread?"),
            QStringLiteral("Tell me about a project you are proud of."),
            QStringLiteral("How would you reverse a linked list?"),
            QStringLiteral("Why do you want to work here?")};
}

void ScriptedRecognizer::feed(const QByteArray& pcm)
{
    for (const VadEvent& event : m_vad.feed(pcm)) {
        switch (event.kind) {
        case VadEvent::Kind::SpeechStarted:
            m_words.clear();
            m_speechBytes = 0;
            m_shownWords = 0;
            // Only the built-in script wraps back to its first line.
            if (m_repeat && m_next == m_script.size()) {
                m_next = 0;
            }
            if (m_next < m_script.size()) {
                m_words = m_script.at(m_next++).split(u' ', Qt::SkipEmptyParts);
            } else {
                qCInfo(lcDevstackRelay) << "scripted recogniser: the script is used up, utterance ignored";
            }
            break;
        case VadEvent::Kind::Speech: {
            if (m_words.isEmpty()) {
                break;
            }
            m_speechBytes += event.pcm.size();
            // Ceiling of speechBytes over wordBytes, capped at the line's length. At 6400 bytes a
            // word, 1 byte shows 1 word, 6400 still 1, and 6401 shows 2.
            const int words = int(std::min<qint64>(m_words.size(), 1 + (m_speechBytes - 1) / m_wordBytes));
            // A partial is emitted only when the word count grows, not for every chunk.
            if (words > m_shownWords) {
                m_shownWords = words;
                Q_EMIT partialResult(m_words.mid(0, words).join(u' '));
            }
            break;
        }
        case VadEvent::Kind::SpeechEnded:
            // The final is the whole line, even when speech ended before every word was shown.
            if (!m_words.isEmpty()) {
                Q_EMIT finalResult(m_words.join(u' '));
            }
            m_words.clear();
            break;
        }
    }
}

} // namespace velnor::devstack
