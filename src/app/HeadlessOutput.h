// What `velnor --headless` prints on stdout: state changes, final transcript lines, completed
// answers, alerts and errors, as text or as one JSON object per line.
#pragma once

#include "qa/QAEntry.h"
#include "speechtypes/TranscriptSource.h"

#include <QString>

#include <cstdio>

namespace velnor {

class HeadlessOutput {
public:
    explicit HeadlessOutput(bool json, std::FILE* out = stdout);

    void state(const QString& state);
    void transcript(TranscriptSource source, const QString& text);
    void answer(const QAEntry& entry);
    void alert(const QString& title, const QString& message);
    void error(const QString& message);
    void info(const QString& message);

private:
    void write(const QString& line);

    bool m_json;
    std::FILE* m_out;
};

} // namespace velnor
