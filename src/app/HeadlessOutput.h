// What `velnor --headless` prints: state changes, final transcript lines, answers, alerts and
// errors, as text or as one JSON object per line on stdout. In text mode an answer is written as it
// streams in, and errors go to stderr.
#pragma once

#include "qa/QAEntry.h"
#include "speechtypes/TranscriptSource.h"

#include <QString>
#include <cstdio>

namespace velnor {

class HeadlessOutput {
public:
    explicit HeadlessOutput(bool json, std::FILE* out = stdout, std::FILE* err = stderr);

    bool isJson() const { return m_json; }

    void state(const QString& state);
    void transcript(TranscriptSource source, const QString& text);
    // A completed answer. In text mode whatever answerProgress() has written already is not repeated.
    void answer(const QAEntry& entry);
    // An answer still streaming in (text mode only; JSON gets the completed answer alone).
    void answerProgress(const QAEntry& entry);
    void alert(const QString& title, const QString& message);
    void error(const QString& message);
    void info(const QString& message);

private:
    void write(const QString& line);
    void writeRaw(const QString& text);

    bool m_json;
    std::FILE* m_out;
    std::FILE* m_err;
    // The answer being written as it streams: its id, whether its title line is out, and its prose
    // so far (the prose is written only while it grows at its end).
    QUuid m_streamingId;
    bool m_streamedTitle = false;
    QString m_streamedText;
    // The last write ended without a line break (an answer streaming in).
    bool m_midLine = false;
};

} // namespace velnor
