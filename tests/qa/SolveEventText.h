// A readable one-line form of solve events, for comparing what a test expects with what arrived.
#pragma once

#include "qa/QASolveStreamEvent.h"

#include <QString>

namespace velnor::test {

inline QString describe(const QASolveStreamEvent& event)
{
    switch (event.kind) {
    case QASolveStreamEvent::Kind::question:
        return QStringLiteral("question %1 | %2").arg(event.question.title, event.question.body);
    case QASolveStreamEvent::Kind::answerDelta:
        return QStringLiteral("delta %1").arg(event.delta);
    case QASolveStreamEvent::Kind::done:
        return QStringLiteral("done %1 | %2 | %3/%4/%5 | %6")
            .arg(event.response.question.title, event.response.answerMarkdown,
                 QString::number(event.response.usage.inputTokens),
                 QString::number(event.response.usage.outputTokens),
                 QString::number(event.response.usage.latencyMs), event.response.model);
    }
    return {};
}

} // namespace velnor::test
