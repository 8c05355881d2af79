// Reads a solve reply's server-sent events, line by line as the body arrives, and turns each
// complete event into an answer event, or into the error that ends the answer:
//
//   event: question         → question (title, body)
//   data: {"title":..}
//   <blank line>              (a blank line, the next "event:" line or the end of the body completes it)
//
// "answer_delta" and "done" deliver their records, "error" ends the answer with the relay's text,
// other names are skipped. Data lines without an event name are dropped.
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

    // deliver receives every event and every error, in order; parsing goes on after an error.
    explicit SSEParser(std::function<void(Result)> deliver);

    // One line of the body, without its line feed.
    void parseLine(QStringView line);
    // The body has ended: delivers what is still pending.
    void finish();

    // True until a blank line has completed a named event (the time to the first event is taken then).
    bool firstEventPending() const { return m_firstEventPending; }

private:
    void dispatch();

    std::function<void(Result)> m_deliver;
    std::optional<QString> m_eventName;
    QStringList m_dataLines;
    bool m_firstEventPending = true;
};

} // namespace velnor
