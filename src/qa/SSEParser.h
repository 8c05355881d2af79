// Reads a solve reply's server-sent events, line by line as the body arrives, and turns each
// complete event into an answer event, or into the error that ends the answer:
//
//   event: question         → question (title, body)
//   data: {"title":..}
//   <blank line>              (a blank line, the next "event:" line or the end of the body completes it)
//
// "answer_delta" and "done" deliver their records, "error" ends the answer with the relay's text,
// other names are skipped. Data lines without an event name are dropped. A line or an event larger
// than its limit ends the answer with QAClientError::oversizedEvent; no real answer comes near them.
#pragma once

#include "core/Expected.h"
#include "qa/QAClientError.h"
#include "qa/QASolveStreamEvent.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <optional>

namespace velnor {

class SSEParser {
public:
    using Result = Expected<QASolveStreamEvent, QAClientError>;

    // The longest line read from the body, in bytes. The final record repeats the whole answer,
    // which may take 3 bytes per character and more where JSON escapes it.
    static constexpr qsizetype kMaxLineBytes = 8 * 1024 * 1024;
    // The most data one event may hold, in characters.
    static constexpr qsizetype kMaxEventLength = 8 * 1024 * 1024;

    // deliver receives every event and every error, in order; parsing goes on after an error.
    explicit SSEParser(std::function<void(Result)> deliver);

    // One line of the body, without its line feed. A line over the limit is an oversizedEvent error.
    void parseLine(QStringView line);
    // A line of the body was too long to be read at all: an oversizedEvent error.
    void lineTooLong();
    // The body has ended: delivers what is still pending.
    void finish();

    // True until a blank line has completed a named event (the time to the first event is taken then).
    bool firstEventPending() const { return m_firstEventPending; }

private:
    void dispatch();
    void reportOversized();

    std::function<void(Result)> m_deliver;
    std::optional<QString> m_eventName;
    QStringList m_dataLines;
    qsizetype m_dataLength = 0;
    bool m_oversized = false; // the pending event went over the limit and was dropped
    bool m_firstEventPending = true;
};

} // namespace velnor
