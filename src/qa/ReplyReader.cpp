/*
 * Wakes a coroutine whenever the reply emits metaDataChanged, readyRead or finished, or is
 * destroyed, by pushing into a stream that waitForHead and nextBody await between checks of the
 * reply's state. Each loop re-checks the reply after every wake-up, so a coalesced or extra wake
 * only costs another pass. The destructor drops the cancellation hook and the connections before
 * aborting and deleting the reply.
 */
#include "qa/ReplyReader.h"

#include <QCoreApplication>

namespace velnor {

ReplyReader::ReplyReader(QNetworkReply* reply, const CancellationToken& token)
    : m_reply(reply)
{
    const auto wake = m_wake.writer();
    // The pushed value means nothing; only the element's arrival wakes a waiting next().
    const auto poke = [wake] { wake.push(0); };
    m_connections = {
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, poke),
        QObject::connect(reply, &QNetworkReply::readyRead, reply, poke),
        QObject::connect(reply, &QNetworkReply::finished, reply, poke),
        // The network access manager may go first and take its replies with it.
        QObject::connect(reply, &QObject::destroyed, poke),
    };
    // Cancelling calls abort, which makes the reply finish with an error; its finished signal then
    // wakes whichever wait is pending.
    m_abortOnCancel = token.onCancel(reply, [reply] { reply->abort(); });
}

ReplyReader::~ReplyReader()
{
    // Dropped first, so the cancellation callback can no longer reach the reply during the steps
    // below.
    m_abortOnCancel.reset();
    if (QNetworkReply* reply = m_reply.data()) {
        // Disconnecting keeps the finished signal of the abort below from pushing into m_wake
        // while the reader is going away.
        for (const QMetaObject::Connection& connection : m_connections) {
            QObject::disconnect(connection);
        }
        if (!reply->isFinished()) {
            reply->abort();
        }
        reply->deleteLater();
    }
}

QCoro::Task<bool> ReplyReader::waitForHead()
{
    while (true) {
        if (!m_reply) {
            co_return false;
        }
        if (statusCode()) {
            co_return true;
        }
        if (m_reply->isFinished()) {
            co_return false;
        }
        co_await m_wake.next();
    }
}

QCoro::Task<std::optional<QByteArray>> ReplyReader::nextBody(qint64 maxBytes)
{
    while (true) {
        if (!m_reply) {
            co_return std::nullopt;
        }
        if (m_reply->bytesAvailable() > 0) {
            co_return maxBytes > 0 ? m_reply->read(maxBytes) : m_reply->readAll();
        }
        if (m_reply->isFinished()) {
            co_return std::nullopt;
        }
        co_await m_wake.next();
    }
}

std::optional<int> ReplyReader::statusCode() const
{
    if (!m_reply) {
        return std::nullopt;
    }
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        return std::nullopt;
    }
    return status.toInt();
}

std::optional<QString> ReplyReader::transportError() const
{
    if (!m_reply) {
        return QStringLiteral(QT_TRANSLATE_NOOP("UserText", "The request was abandoned"));
    }
    if (!m_reply->isFinished() || m_reply->error() == QNetworkReply::NoError) {
        return std::nullopt;
    }
    // Qt also reports HTTP error statuses as errors (from ContentAccessDenied on); those are replies.
    const std::optional<int> status = statusCode();
    const bool success = status && *status >= 200 && *status <= 299;
    // Example: a 404 comes with ContentNotFoundError, which lies past ContentAccessDenied, and has
    // a status, so this yields nullopt; a refused connection has no status and returns its text.
    if (!status || success || m_reply->error() < QNetworkReply::ContentAccessDenied) {
        return m_reply->errorString();
    }
    return std::nullopt;
}

} // namespace velnor
