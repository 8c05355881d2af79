/*
 * Sends each session call to its edge function. Start sends no body, and every other call sends a
 * body holding only session_id. The shared invoke template logs the body, builds a JSON object
 * from it, awaits the client and decodes the reply with the record's own decode. A failure from
 * the client or from decoding is returned unchanged.
 */
#include "session/SupabaseSessionService.h"

#include "account/SupabaseClient.h"
#include "core/LogCategories.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

namespace velnor {
namespace {

QString renderBody(const std::optional<SupabaseSessionService::Body>& body)
{
    // The log shows "(none)" for an absent body, so it can be told apart from an empty list.
    if (!body) {
        return QStringLiteral("(none)");
    }
    QStringList entries;
    for (const auto& [key, value] : *body) {
        // For example, the body {session_id, s1} is logged as "session_id=s1". Values are written
        // as they are, which is why start replies reject identifiers that contain control
        // characters.
        entries << key + QLatin1Char('=') + value;
    }
    return entries.join(QStringLiteral(", "));
}

SupabaseSessionService::Body sessionBody(const QString& sessionId)
{
    return {{QStringLiteral("session_id"), sessionId}};
}

} // namespace

SupabaseSessionService::SupabaseSessionService(SupabaseClient* client)
    : m_client(client)
{}

template <typename Record>
QCoro::Task<Expected<Record, BackendError>> SupabaseSessionService::invoke(QString function,
                                                                           std::optional<Body> body)
{
    Q_ASSERT_X(QThread::currentThread() == QCoreApplication::instance()->thread(), "SupabaseSessionService",
               "session calls run on the main thread");
    qCInfo(lcEdge, "→ %s body={%s}", qUtf8Printable(function), qUtf8Printable(renderBody(body)));

    FunctionInvokeOptions options;
    if (body) {
        QJsonObject json;
        for (const auto& [key, value] : *body) {
            // Each value is inserted as a JSON string. If a key appears twice, the later value
            // wins, because QJsonObject::insert replaces an existing key.
            json.insert(key, value);
        }
        options.body = json;
    }
    // Starts as cancelled, so a client that is gone yields a cancelled error and an ERROR log
    // line.
    Expected<Record, BackendError> result = unexpected(BackendError::cancelled());
    if (SupabaseClient* client = m_client) {
        auto reply = co_await client->invoke(function, std::move(options));
        // A transport error passes through unchanged; otherwise the record's strict decode decides
        // the result.
        result = reply ? Record::decode(*reply) : Expected<Record, BackendError>(unexpected(reply.error()));
    }
    if (result) {
        qCInfo(lcEdge, "← %s OK", qUtf8Printable(function));
    } else {
        qCCritical(lcEdge, "← %s ERROR: %s", qUtf8Printable(function),
                   qUtf8Printable(result.error().description()));
    }
    co_return result;
}

QCoro::Task<Expected<StartSessionResponse, BackendError>> SupabaseSessionService::startSession()
{
    // session-start is the only call without a body, since no identifier exists yet.
    return invoke<StartSessionResponse>(QStringLiteral("session-start"), std::nullopt);
}

QCoro::Task<Expected<HeartbeatResponse, BackendError>> SupabaseSessionService::heartbeat(QString sessionId)
{
    return invoke<HeartbeatResponse>(QStringLiteral("session-heartbeat"), sessionBody(sessionId));
}

QCoro::Task<Expected<PauseResponse, BackendError>> SupabaseSessionService::pauseSession(QString sessionId)
{
    return invoke<PauseResponse>(QStringLiteral("session-pause"), sessionBody(sessionId));
}

QCoro::Task<Expected<ResumeResponse, BackendError>> SupabaseSessionService::resumeSession(QString sessionId)
{
    return invoke<ResumeResponse>(QStringLiteral("session-resume"), sessionBody(sessionId));
}

QCoro::Task<Expected<EndSessionResponse, BackendError>> SupabaseSessionService::endSession(QString sessionId)
{
    return invoke<EndSessionResponse>(QStringLiteral("session-end"), sessionBody(sessionId));
}

} // namespace velnor
