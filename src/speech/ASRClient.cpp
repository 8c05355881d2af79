#include "speech/ASRClient.h"

#include "config/ConnectionURL.h"
#include "core/Deadline.h"
#include "core/LogCategories.h"
#include "core/OneShot.h"
#include "core/Redact.h"
#include "speech/RelayMessage.h"

#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QWebSocket>

namespace velnor {
namespace {

// How long a closed socket may wait for the relay to answer its close frame before it is dropped.
constexpr std::chrono::seconds kCloseGrace{2};

// What the socket delivered, in order; the receive loop reads it.
struct Incoming {
    enum class Kind { text, binary, failure };
    Kind kind = Kind::text;
    QString text; // the message, or the failure's description
};

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// The token itself never reaches the log: only whether there is one and a short fingerprint.
QString tokenForLog(const QString& token)
{
    if (token.isEmpty()) {
        return QStringLiteral(u"NO ⚠️");
    }
    return QStringLiteral(u"yes(fp=%1…)").arg(secretFingerprint(token));
}

// The socket's error text without the name of the Qt function that some of them begin with
// ("QWebSocketPrivate::processHandshake: Unhandled http status code: 401 (Unauthorized).").
QString socketErrorText(const QWebSocket& socket)
{
    static const QRegularExpression internalPrefix(QStringLiteral("^QWebSocket\\w*::\\w+: "));
    return socket.errorString().remove(internalPrefix);
}

// Why the socket ended: its error when it failed, else the relay's close code and reason.
QString describeClose(const QWebSocket& socket)
{
    if (socket.error() != QAbstractSocket::UnknownSocketError) {
        return socketErrorText(socket);
    }
    QString text = QStringLiteral("The relay closed the connection (close code %1)").arg(socket.closeCode());
    if (!socket.closeReason().isEmpty()) {
        text += QStringLiteral(": ") + socket.closeReason();
    }
    return text;
}

} // namespace

struct ASRClient::Connection {
    QWebSocket* socket = nullptr; // a child of the client; deleted once it has closed
    AsyncStream<Incoming> inbox;
    // Set once: by "ready", by the relay's error or "closed", by a socket failure, or by close().
    OneShot<Expected<void, STTError>> ready;
    // Cancelled by close(): ends the receive loop's wait.
    CancellationSource stop;
};

ASRClient::ASRClient(QObject* parent)
    : QObject(parent)
{}

ASRClient::~ASRClient()
{
    if (m_connection || m_eventWriter) {
        close();
    }
}

AsyncStream<ASREvent> ASRClient::events()
{
    // A consumer of an earlier stream would otherwise wait for ever.
    if (m_eventWriter) {
        m_eventWriter->finish();
    }
    AsyncStream<ASREvent> stream;
    m_eventWriter = stream.writer();
    return stream;
}

QCoro::Task<Expected<void, STTError>> ASRClient::open(STTConfig config, std::shared_ptr<STTDebugStats> stats,
                                                      QString sessionId, CancellationToken token)
{
    if (m_isConnected) {
        co_return Expected<void, STTError>();
    }

    m_debugStats = std::move(stats);
    m_sentChunkCount = 0;
    m_hasReceivedReady = false;

    const Expected<QUrl, STTError> url = buildConnectionURL(config);
    if (!url) {
        co_return unexpected(url.error());
    }

    qCInfo(lcASRClient).noquote() << QString::asprintf(
        "[open] proxyURL=%s finalURL=%s session_id=%s model=%s source=%s target=%s translation=%s "
        "hasToken=%s",
        qUtf8Printable(config.proxyURL.toDisplayString()), qUtf8Printable(url->toDisplayString()),
        qUtf8Printable(sessionId), qUtf8Printable(config.providerModel),
        qUtf8Printable(config.sourceLanguage), qUtf8Printable(config.targetLanguage),
        boolText(config.translationEnabled), qUtf8Printable(tokenForLog(config.authToken)));

    auto connection = std::make_shared<Connection>();
    m_connection = connection;
    openSocket(*connection, *url, config, sessionId);

    qCInfo(lcASRClient).noquote() << QStringLiteral(
        u"[open] WebSocket resumed, waiting for ready handshake…");

    // The loop now waits for the socket's first message, which cannot come before this
    // coroutine waits below, with isConnected set.
    (void)receiveLoop(connection);
    m_isConnected = true;

    // "ready" or 8 seconds, whichever comes first; close() and socket failures end it too.
    QPointer<ASRClient> self(this);
    std::optional<Expected<void, STTError>> outcome;
    bool timedOut = false;
    {
        Deadline deadline(kReadyTimeout, token);
        outcome = co_await connection->ready.wait(deadline.token());
        timedOut = deadline.expired();
    }
    if (!self) {
        co_return unexpected(STTError::disconnected());
    }
    Expected<void, STTError> result = Expected<void, STTError>();
    if (outcome) {
        result = *outcome;
    } else if (timedOut) {
        result = unexpected(STTError::connectionTimeout());
    } else {
        result = unexpected(STTError::connectionFailed(QStringLiteral("Cancelled")));
    }

    if (result) {
        qCInfo(lcASRClient) << "ASR handshake ready";
        co_return result;
    }

    // A newer connection, opened after a close() that ended this wait, is left alone.
    qCCritical(lcASRClient).noquote()
        << QStringLiteral("ASR handshake failed: %1").arg(result.error().description());
    if (!m_connection || m_connection == connection) {
        close();
    }
    co_return result;
}

void ASRClient::openSocket(Connection& connection, const QUrl& url, const STTConfig& config,
                           const QString& sessionId)
{
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    connection.socket = socket;

    // Everything the socket reports goes to the connection's inbox, in order, for the receive loop.
    const auto inbox = connection.inbox.writer();
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, [inbox](const QString& message) {
        inbox.push({Incoming::Kind::text, message});
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, [inbox](const QByteArray&) {
        inbox.push({Incoming::Kind::binary, {}});
    });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [inbox, socket](QAbstractSocket::SocketError) {
                         inbox.push({Incoming::Kind::failure, socketErrorText(*socket)});
                     });
    QObject::connect(socket, &QWebSocket::disconnected, this, [inbox, socket] {
        inbox.push({Incoming::Kind::failure, describeClose(*socket)});
    });

    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + config.authToken.toUtf8());
    request.setRawHeader("x-session-id", sessionId.toUtf8());
    request.setTransferTimeout(60 * 1000);
    socket->open(request);
}

QCoro::Task<> ASRClient::receiveLoop(std::shared_ptr<Connection> connection)
{
    QPointer<ASRClient> self(this);
    const CancellationToken stopped = connection->stop.token();
    while (true) {
        // close() ends the wait; the loop then ends without a word.
        std::optional<Incoming> incoming = co_await connection->inbox.next(stopped);
        if (!self || !incoming || m_connection != connection || !m_isConnected) {
            co_return;
        }

        if (incoming->kind == Incoming::Kind::failure) {
            qCCritical(lcASRClient).noquote() << QStringLiteral("WebSocket error: %1").arg(incoming->text);
            const STTError error = STTError::connectionFailed(incoming->text);
            connection->ready.set(unexpected(error));
            emitEvent(ASREvent::failure(error));
            emitEvent(ASREvent::disconnected());
            co_return;
        }

        if (incoming->kind == Incoming::Kind::binary) {
            continue;
        }
        qCDebug(lcASRClient).noquote()
            << QStringLiteral("Received message: %1").arg(incoming->text.left(200));
        const std::optional<ASREvent> event = parseRelayMessage(incoming->text);
        if (!event) {
            continue;
        }

        switch (event->kind) {
        case ASREvent::Kind::error:
            connection->ready.set(unexpected(event->error));
            break;
        case ASREvent::Kind::ready:
            m_hasReceivedReady = true;
            connection->ready.set(Expected<void, STTError>());
            break;
        case ASREvent::Kind::disconnected:
            connection->ready.set(unexpected(STTError::disconnected()));
            break;
        case ASREvent::Kind::partial:
        case ASREvent::Kind::final:
            break;
        }
        if (m_debugStats) {
            m_debugStats->addASREvent();
        }
        emitEvent(*event);
    }
}

// Yields to the current event stream, if one is taken; otherwise the event is dropped.
void ASRClient::emitEvent(const ASREvent& event)
{
    if (m_eventWriter) {
        m_eventWriter->push(event);
    }
}

QCoro::Task<Expected<void, STTError>> ASRClient::sendChunk(QByteArray bytes, TranscriptSource source)
{
    if (!m_connection || !m_isConnected) {
        qCCritical(lcASRClient).noquote() << QString::asprintf(
            "Attempted to send chunk but not connected (isConnected=%s)", boolText(m_isConnected));
        co_return unexpected(STTError::disconnected());
    }

    // The socket takes the whole frame into its send buffer, or the send failed.
    QWebSocket* socket = m_connection->socket;
    const qint64 accepted = socket->sendBinaryMessage(bytes);
    if (accepted != bytes.size()) {
        const QString reason =
            socket->state() == QAbstractSocket::ConnectedState || socket->errorString().isEmpty()
                ? QStringLiteral("the WebSocket is not open")
                : socketErrorText(*socket);
        co_return unexpected(STTError::connectionFailed(reason));
    }

    ++m_sentChunkCount;
    if (m_debugStats) {
        m_debugStats->addSentChunk(bytes.size());
    }

    if (m_sentChunkCount == 1) {
        qCDebug(lcASRClient).noquote()
            << QString::asprintf("First chunk sent (%lld bytes, source=%s)",
                                 static_cast<long long>(bytes.size()), qUtf8Printable(toString(source)));
    }
    co_return Expected<void, STTError>();
}

void ASRClient::close()
{
    qCInfo(lcASRClient).noquote() << QString::asprintf("Disconnecting... (sent %lld chunks total)",
                                                       static_cast<long long>(m_sentChunkCount));

    // The socket is the whole session here.
    const std::shared_ptr<Connection> connection = std::exchange(m_connection, nullptr);
    if (connection) {
        closeSocket(*connection);
    }

    m_isConnected = false;

    if (connection) {
        connection->ready.set(unexpected(STTError::disconnected()));
    }

    m_hasReceivedReady = false;

    if (m_eventWriter) {
        m_eventWriter->finish();
        m_eventWriter.reset();
    }

    m_debugStats.reset();

    qCInfo(lcASRClient) << "Disconnected";
}

void ASRClient::closeSocket(Connection& connection)
{
    connection.stop.cancel();
    connection.inbox.finish();
    QWebSocket* socket = std::exchange(connection.socket, nullptr);
    if (!socket) {
        return;
    }
    QObject::disconnect(socket, nullptr, socket->parent(), nullptr);
    if (socket->state() == QAbstractSocket::ConnectedState) {
        // Going away, no reason; the socket goes once the relay has answered, or after a grace period.
        QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kCloseGrace, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    } else {
        // Still in the opening handshake: there is no WebSocket to close yet.
        socket->abort();
        socket->deleteLater();
    }
}

} // namespace velnor
