/*
 * Turns each error kind into the text the user sees: kinds that carry a status or a message fold
 * them in, and the others give a fixed text.
 */
#include "qa/QAClientError.h"

#include <QCoreApplication>

namespace velnor {

QString QAClientError::description() const
{
    switch (m_kind) {
    case Kind::serverError:
        return QStringLiteral("Request failed (%1): %2").arg(m_statusCode).arg(m_message);
    case Kind::invalidURL:
        // QT_TRANSLATE_NOOP only marks the literal for the translation tools under the "UserText"
        // context; the English text itself is what is returned here.
        return QStringLiteral(QT_TRANSLATE_NOOP("UserText", "Invalid relay URL"));
    case Kind::missingAuthToken:
        return QStringLiteral(QT_TRANSLATE_NOOP("UserText", "Missing auth token"));
    case Kind::invalidResponse:
        return QStringLiteral(QT_TRANSLATE_NOOP("UserText", "Invalid response"));
    case Kind::transport:
        return m_message;
    case Kind::decoding:
        return QStringLiteral("Could not read the reply: ") + m_message;
    case Kind::oversizedEvent:
        return QStringLiteral(
            QT_TRANSLATE_NOOP("UserText", "Invalid response: the answer stream sent an oversized event"));
    case Kind::answerTooLong:
        return QStringLiteral(QT_TRANSLATE_NOOP("UserText", "The answer was too long and was stopped."));
    }
    return {};
}

} // namespace velnor
