// The errors of the question-answering client, each with the text the user sees.
#pragma once

#include <QString>

namespace velnor {

class QAClientError {
public:
    enum class Kind {
        serverError,      // the relay answered with a status outside 200..299, or an "error" event
        invalidURL,       // the relay URL is not usable
        missingAuthToken, // nobody is signed in: nothing was sent
        invalidResponse,  // the reply was not an HTTP response
        transport,      // the request itself failed (no connection, time-out, cancelled); the network's text
        decoding,       // a reply or an event did not have the expected shape
        oversizedEvent, // a line or an event of the answer stream was larger than any real answer
        answerTooLong,  // the answer went past the longest answer taken: the request was stopped
    };

    static QAClientError serverError(int statusCode, QString message)
    {
        return {Kind::serverError, statusCode, std::move(message)};
    }
    static QAClientError invalidURL() { return {Kind::invalidURL, 0, {}}; }
    static QAClientError missingAuthToken() { return {Kind::missingAuthToken, 0, {}}; }
    static QAClientError invalidResponse() { return {Kind::invalidResponse, 0, {}}; }
    static QAClientError transport(QString description)
    {
        return {Kind::transport, 0, std::move(description)};
    }
    static QAClientError decoding(QString detail) { return {Kind::decoding, 0, std::move(detail)}; }
    static QAClientError oversizedEvent() { return {Kind::oversizedEvent, 0, {}}; }
    static QAClientError answerTooLong() { return {Kind::answerTooLong, 0, {}}; }

    QAClientError() = default;

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; }
    // The relay's error text, the network's description, or what did not decode.
    const QString& message() const { return m_message; }
    // The user-facing text.
    QString description() const;

    friend bool operator==(const QAClientError&, const QAClientError&) = default;

private:
    QAClientError(Kind kind, int statusCode, QString message)
        : m_kind(kind)
        , m_statusCode(statusCode)
        , m_message(std::move(message))
    {}

    Kind m_kind = Kind::invalidResponse;
    int m_statusCode = 0;
    QString m_message;
};

} // namespace velnor
