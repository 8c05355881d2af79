// A recogniser that "hears" a fixed script: every utterance the voice detector finds in the
// audio becomes the next line of the script, word by word as partials, then whole as a final.
// Exact and deterministic, for tests and demos. Without a script of its own it says a few common
// interview questions (defaultScript()), round and round.
#pragma once

#include "relay/EnergyVad.h"
#include "relay/Recognizer.h"

#include <QStringList>

namespace velnor::devstack {

class ScriptedRecognizer final : public Recognizer {
    Q_OBJECT
public:
    // One more word is shown for every wordMs of speech.
    explicit ScriptedRecognizer(QStringList script, int wordMs = 200, QObject* parent = nullptr);
    static QStringList defaultScript();
    void feed(const QByteArray& pcm) override;

private:
    bool m_repeat; // the built-in script; a script of the user's is said once
    QStringList m_script;
    int m_next = 0;
    int m_wordBytes;
    EnergyVad m_vad;
    QStringList m_words; // of the line being said
    qint64 m_speechBytes = 0;
    int m_shownWords = 0;
};

} // namespace velnor::devstack
