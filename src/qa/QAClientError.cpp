#include "qa/QAClientError.h"

namespace velnor {

QString QAClientError::description() const
{
    switch (m_kind) {
    case Kind::serverError:
        return QStringLiteral("Request failed (%1): %2").arg(m_statusCode).arg(m_message);
    case Kind::invalidURL:
        return QStringLiteral("Invalid relay URL");
    case Kind::missingAuthToken:
        return QStringLiteral("Missing auth token");
    case Kind::invalidResponse:
        return QStringLiteral("Invalid response");
    case Kind::transport:
        return m_message;
    case Kind::decoding:
        return QStringLiteral("Could not read the reply: ") + m_message;
    case Kind::oversizedEvent:
        return QStringLiteral("Invalid response: the answer stream sent an oversized event");
    case Kind::answerTooLong:
        return QStringLiteral("The answer was too long and was stopped.");
    }
    return {};
}

} // namespace velnor
