#include "relay/SttConnection.h"

#include "DevstackLog.h"
#include "backend/SessionMeter.h"
#include "relay/Recognizer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace velnor::devstack {

SttConnection::SttConnection(std::unique_ptr<QWebSocket> socket, std::unique_ptr<Recognizer> recognizer,
                             SessionMeter& meter, QString sessionId, QObject* parent)
    : QObject(parent)
    , m_socket(std::move(socket))
    , m_recognizer(std::move(recognizer))
    , m_sessionId(std::move(sessionId))
{
    connect(m_socket.get(), &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& pcm) {
        m_bytes += pcm.size();
        m_recognizer->feed(pcm);
    });
    connect(m_socket.get(), &QWebSocket::disconnected, this, &QObject::deleteLater);
    connect(m_recognizer.get(), &Recognizer::partialResult, this,
            [this](const QString& text) { sendTranscript(text, false); });
    connect(m_recognizer.get(), &Recognizer::finalResult, this,
            [this](const QString& text) { sendTranscript(text, true); });
    connect(m_recognizer.get(), &Recognizer::failed, this, [this](const QString& message) {
        send({{QStringLiteral("type"), QStringLiteral("error")},
              {QStringLiteral("code"), QStringLiteral("RECOGNIZER_FAILED")},
              {QStringLiteral("message"), message}});
    });
    connect(&meter, &SessionMeter::sessionEnded, this, &SttConnection::onSessionEnded);
}

SttConnection::~SttConnection()
{
    qCInfo(lcDevstackRelay).noquote()
        << "stt connection of session" << m_sessionId << "gone after" << m_bytes << "bytes of audio";
    m_socket->disconnect(this);
}

void SttConnection::start()
{
    qCInfo(lcDevstackRelay).noquote() << "stt connection ready, session" << m_sessionId;
    send({{QStringLiteral("type"), QStringLiteral("ready")}});
}

void SttConnection::refuse(std::unique_ptr<QWebSocket> owned, QObject* parent, const QString& code,
                           const QString& message)
{
    QWebSocket& socket = *owned.release();
    socket.setParent(parent);
    QObject::connect(&socket, &QWebSocket::disconnected, &socket, &QObject::deleteLater);
    QTimer::singleShot(5000, &socket, [&socket] { socket.abort(); }); // a peer that never answers the close
    qCInfo(lcDevstackRelay).noquote() << "stt connection refused:" << code << message;
    const QJsonObject error{{QStringLiteral("type"), QStringLiteral("error")},
                            {QStringLiteral("code"), code},
                            {QStringLiteral("message"), message}};
    socket.sendTextMessage(QString::fromUtf8(QJsonDocument(error).toJson(QJsonDocument::Compact)));
    socket.close(QWebSocketProtocol::CloseCodePolicyViolated, code);
}

void SttConnection::send(const QJsonObject& message)
{
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void SttConnection::sendTranscript(const QString& text, bool isFinal)
{
    // The relay cannot tell which capture a connection carries, so no "source" is named.
    send({{QStringLiteral("type"), QStringLiteral("transcript")},
          {QStringLiteral("text"), text},
          {QStringLiteral("is_final"), isFinal}});
}

void SttConnection::onSessionEnded(const QString& sessionId, bool byServer)
{
    if (sessionId != m_sessionId) {
        return;
    }
    qCInfo(lcDevstackRelay).noquote() << "session" << sessionId << "ended"
                                      << (byServer ? "by the server" : "") << "- closing its stt connection";
    send({{QStringLiteral("type"), QStringLiteral("closed")}});
    m_socket->close(QWebSocketProtocol::CloseCodeNormal);
}

} // namespace velnor::devstack
