// Follows one network reply from a coroutine: the response head, then the body piece by piece as
// it arrives. Owns the reply (aborted if still running, and deleted later, when the reader goes);
// cancelling the token aborts the request, which then ends with the network's cancellation error.
//
// Threading: the thread of the reply's network access manager only.
#pragma once

#include "core/AsyncStream.h"
#include "core/Cancellation.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <optional>

namespace velnor {

class ReplyReader {
public:
    ReplyReader(QNetworkReply* reply, const CancellationToken& token);
    ~ReplyReader();
    ReplyReader(const ReplyReader&) = delete;
    ReplyReader& operator=(const ReplyReader&) = delete;

    // Waits for the response head: true once the HTTP status is known, false when the reply ended
    // without one (see transportError()).
    QCoro::Task<bool> waitForHead();
    // The next bytes of the body (at most maxBytes), or std::nullopt once the body has ended.
    QCoro::Task<std::optional<QByteArray>> nextBody(qint64 maxBytes = 0);
    // Bytes of the body that have arrived and not been read yet.
    qint64 bytesAvailable() const { return m_reply ? m_reply->bytesAvailable() : 0; }

    // The HTTP status, once the head has arrived.
    std::optional<int> statusCode() const;
    // Once the reply has ended: the network's description when the transfer itself failed (no
    // connection, time-out, cancelled, cut off). An HTTP error status alone is not a transfer failure.
    std::optional<QString> transportError() const;

private:
    QPointer<QNetworkReply> m_reply;
    AsyncStream<int> m_wake; // one element per signal of the reply
    QList<QMetaObject::Connection> m_connections;
    CancellationRegistration m_abortOnCancel;
};

} // namespace velnor
