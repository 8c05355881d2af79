// The one error of the hosted-backend client: what went wrong with a call, with a readable
// description that callers log and show. Replies outside 2xx keep their status code and body.
#pragma once

#include <QByteArray>
#include <QString>

namespace velnor {

class BackendError {
public:
    enum class Kind {
        Network,        // no reply: connection refused, reset, DNS, TLS ...
        Timeout,        // no reply within the request timeout
        Cancelled,      // the caller or the client's owner gave up
        Http,           // a reply outside 2xx
        Decoding,       // a 2xx reply whose body is not what was expected
        SessionMissing, // nobody is signed in
        InvalidToken,   // an access token whose claims cannot be read
        Storage,        // the credential storage failed
        UnsafeHeader,   // a header value with a line break or NUL: the request was not sent
    };

    BackendError() = default;

    static BackendError network(const QString& detail);
    static BackendError timeout();
    static BackendError cancelled();
    // A reply of the authentication or table interfaces: the text comes from the reply's "msg",
    // "message", "error_description" or "error", in that order, else names the status.
    static BackendError apiReply(int statusCode, const QByteArray& body);
    // A reply of an edge function: the description holds the status code and the reply's text. A
    // reply that is a web page (another server answered) is named by its status and host instead.
    static BackendError functionReply(int statusCode, const QByteArray& body, const QString& host = {});
    // Whether a reply body is a web page rather than the backend's JSON or text.
    static bool isWebPage(const QByteArray& body);
    // A reply of the table interface: the reply's error text followed by the status code.
    static BackendError tableReply(int statusCode, const QByteArray& body);
    static BackendError decoding(const QString& detail);
    static BackendError sessionMissing();
    static BackendError invalidToken(const QString& detail);
    static BackendError storage(const QString& detail);
    static BackendError unsafeHeader(const QByteArray& name);

    Kind kind() const { return m_kind; }
    // The HTTP status of a reply outside 2xx, else 0.
    int statusCode() const { return m_statusCode; }
    const QByteArray& body() const { return m_body; }
    const QString& description() const { return m_description; }

    // Network failures, timeouts and 502/503/504 are worth another attempt.
    bool isRetryable() const;
    // The server answered and said no (4xx).
    bool isClientRejection() const
    {
        return m_kind == Kind::Http && m_statusCode >= 400 && m_statusCode < 500;
    }

private:
    BackendError(Kind kind, QString description, int statusCode = 0, QByteArray body = {});

    Kind m_kind = Kind::Network;
    QString m_description;
    int m_statusCode = 0;
    QByteArray m_body;
};

// The error text of an API error reply: "msg", "message", "error_description" or "error", in that
// order; empty when the body is not a JSON object or has none of them as text.
QString apiErrorMessage(const QByteArray& body);

} // namespace velnor
