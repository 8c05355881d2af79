/*
 * Collects an event name and its data lines until a blank line, the next event line or finish()
 * completes the block; dispatch then joins the data lines with line feeds, decodes the JSON
 * according to the name and hands one event or error to the deliver callback. Oversized lines and
 * events are reported through the same callback and parsing goes on. The state is the pending
 * block plus the first-event flag, which only a blank line ending a named block clears.
 */
#include "qa/SSEParser.h"

#include "core/LogCategories.h"
#include "qa/QAReplyDecoding.h"

namespace velnor {
namespace {

// Field values lose their spaces and tabs at both ends, nothing else.
QStringView trimSpacesAndTabs(QStringView text)
{
    const auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (!text.isEmpty() && isBlank(text.front())) {
        text = text.mid(1);
    }
    while (!text.isEmpty() && isBlank(text.back())) {
        text.chop(1);
    }
    return text;
}

} // namespace

SSEParser::SSEParser(std::function<void(Result)> deliver)
    : m_deliver(std::move(deliver))
{}

void SSEParser::parseLine(QStringView rawLine)
{
    if (rawLine.size() > kMaxLineBytes) {
        // A character takes at least one byte, so this line was longer than a body line may be.
        reportOversized();
        return;
    }
    // Trimming the whole line lets lines with leading blanks or a trailing carriage return still
    // match the field prefixes.
    const QStringView line = rawLine.trimmed();

    if (line.isEmpty()) {
        // Only a blank line clears the flag, and only when a name is pending; a block completed by
        // a new event line or by finish() leaves it set.
        if (m_firstEventPending && m_eventName) {
            m_firstEventPending = false;
        }
        dispatch();
        return;
    }

    if (line.startsWith(QLatin1String("event:"))) {
        // The previous block is completed first, so an event without a trailing blank line is not
        // merged into the next one.
        dispatch();
        m_eventName = trimSpacesAndTabs(line.mid(6)).toString();
        return;
    }

    if (line.startsWith(QLatin1String("data:"))) {
        // Later data lines of a dropped event are ignored without a second report; dispatch clears
        // the flag.
        if (m_oversized) {
            return;
        }
        const QStringView data = trimSpacesAndTabs(line.mid(5));
        // The +1 counts the line feed the join will add; two lines of 3 characters count 8 against
        // the limit.
        m_dataLength += data.size() + 1;
        if (m_dataLength > kMaxEventLength) {
            // The rest of this event is dropped, up to the line that ends it.
            m_dataLines.clear();
            m_oversized = true;
            reportOversized();
            return;
        }
        m_dataLines.append(data.toString());
        return;
    }

    // Comments, "id:", "retry:" and anything else.
}

void SSEParser::finish()
{
    dispatch();
}

void SSEParser::lineTooLong()
{
    reportOversized();
}

void SSEParser::reportOversized()
{
    const QAClientError error = QAClientError::oversizedEvent();
    qCCritical(lcQAClient).noquote() << QStringLiteral("SSE error: %1").arg(error.description());
    m_deliver(unexpected(error));
}

void SSEParser::dispatch()
{
    // The pending block is used up whatever it holds.
    const std::optional<QString> name = std::exchange(m_eventName, std::nullopt);
    const QStringList dataLines = std::exchange(m_dataLines, {});
    m_dataLength = 0;
    m_oversized = false;

    // Unnamed or empty blocks, including one dropped for size, deliver nothing.
    if (!name || name->isEmpty() || dataLines.isEmpty()) {
        return;
    }

    const QByteArray json = dataLines.join(QLatin1Char('\n')).toUtf8();

    const auto decodeFailed = [&](const QAClientError& error) {
        qCCritical(lcQAClient).noquote()
            << QStringLiteral("SSE decode error for event=%1: %2").arg(*name, error.description());
        m_deliver(unexpected(error));
    };
    if (*name == QLatin1String("question")) {
        auto question = qareply::decodeQuestion(json);
        if (!question) {
            return decodeFailed(question.error());
        }
        qCDebug(lcQAClient).noquote() << QStringLiteral("SSE question title=\"%1\"").arg(question->title);
        m_deliver(QASolveStreamEvent::makeQuestion(std::move(*question)));
    } else if (*name == QLatin1String("answer_delta")) {
        auto delta = qareply::decodeDelta(json);
        if (!delta) {
            return decodeFailed(delta.error());
        }
        qCDebug(lcQAClient).noquote() << QStringLiteral("SSE answer_delta len=%1").arg(delta->size());
        m_deliver(QASolveStreamEvent::makeAnswerDelta(std::move(*delta)));
    } else if (*name == QLatin1String("done")) {
        auto response = qareply::decodeSolveResponse(json);
        if (!response) {
            return decodeFailed(response.error());
        }
        qCDebug(lcQAClient).noquote()
            << QStringLiteral("SSE done title=\"%1\" answer_len=%2")
                   .arg(response->question.title, QString::number(response->answerMarkdown.size()));
        m_deliver(QASolveStreamEvent::makeDone(std::move(*response)));
    } else if (*name == QLatin1String("error")) {
        // The relay's text, or stream_error when it cannot be decoded, is delivered as a server
        // error with status 500.
        const QString message = qareply::decodeErrorText(json).value_or(QStringLiteral("stream_error"));
        qCCritical(lcQAClient).noquote() << QStringLiteral("SSE error: %1").arg(message);
        m_deliver(unexpected(QAClientError::serverError(500, message)));
    } else {
        // Unknown names are logged and skipped, not treated as errors.
        qCDebug(lcQAClient).noquote() << QStringLiteral("SSE unknown event: %1").arg(*name);
    }
}

} // namespace velnor
