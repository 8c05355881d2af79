/*
 * Runs one speech stream from accept to close: the constructor wires socket audio into onAudio,
 * recogniser results into outgoing text messages, and the meter's pause and end signals into this
 * object. start must be called after construction to send the first message. m_closing is the
 * shared stop flag: a socket disconnect, fail or the session's end sets it, and after that onAudio
 * drops every frame. That is why the recogniser can be destroyed early in fail and onSessionEnded
 * without onAudio ever reaching a null m_recognizer.
 */
#include "relay/SttConnection.h"

#include "DevstackLog.h"
#include "backend/SessionMeter.h"
#include "http/HttpLog.h"
#include "relay/Recognizer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace velnor::devstack {

SttConnection::SttConnection(std::unique_ptr<QWebSocket> socket, std::unique_ptr<Recognizer> recognizer,
                             SessionMeter& meter, QString userId, QString sessionId, bool paused,
                             QObject* parent)
    : QObject(parent)
    , m_socket(std::move(socket))
    , m_recognizer(std::move(recognizer))
    , m_meter(meter)
    , m_userId(std::move(userId))
    , m_sessionId(std::move(sessionId))
    , m_paused(paused)
{
    // Every binary frame is raw PCM for the recogniser; text frames from the peer are not
    // connected and go unread.
    connect(m_socket.get(), &QWebSocket::binaryMessageReceived, this, &SttConnection::onAudio);
    connect(m_socket.get(), &QWebSocket::disconnected, this, [this] {
        m_closing = true;
        // The object deletes itself once the peer is gone; m_closing stops audio that is already
        // queued from reaching the recogniser meanwhile.
        deleteLater();
    });
    // Once m_recognizer is reset its object is destroyed, and Qt drops these connections with it,
    // so no transcript follows a close.
    connect(m_recognizer.get(), &Recognizer::partialResult, this,
            [this](const QString& text) { sendTranscript(text, false); });
    connect(m_recognizer.get(), &Recognizer::finalResult, this,
            [this](const QString& text) { sendTranscript(text, true); });
    connect(m_recognizer.get(), &Recognizer::failed, this, [this](const QString& message) {
        send({{QStringLiteral("type"), QStringLiteral("error")},
              {QStringLiteral("code"), QStringLiteral("RECOGNIZER_FAILED")},
              {QStringLiteral("message"), message}});
    });
    // The meter signals for every session, so both handlers filter on m_sessionId.
    connect(&meter, &SessionMeter::sessionEnded, this, &SttConnection::onSessionEnded);
    connect(&meter, &SessionMeter::sessionPaused, this, [this](const QString& sessionId, bool paused) {
        if (sessionId == m_sessionId) {
            m_paused = paused;
            // Each pause starts a fresh grace allowance in onAudio.
            m_pausedBytes = 0;
        }
    });
}

SttConnection::~SttConnection()
{
    qCInfo(lcDevstackRelay).noquote()
        << "stt connection of session" << m_sessionId << "gone after" << m_bytes << "bytes of audio";
    // m_socket is destroyed after this body; cutting its connections first keeps any signal it
    // emits while dying from reaching this half-destroyed object.
    m_socket->disconnect(this);
}

void SttConnection::start()
{
    qCInfo(lcDevstackRelay).noquote() << "stt connection ready, session" << printable(m_sessionId);
    send({{QStringLiteral("type"), QStringLiteral("ready")}});
}

// Ownership leaves the unique_ptr: the socket is kept alive by parent and deletes itself on
// disconnect, so no SttConnection is ever made for it.
void SttConnection::refuse(std::unique_ptr<QWebSocket> owned, QObject* parent, const QString& code,
                           const QString& message)
{
    QWebSocket& socket = *owned.release();
    socket.setParent(parent);
    QObject::connect(&socket, &QWebSocket::disconnected, &socket, &QObject::deleteLater);
    qCInfo(lcDevstackRelay).noquote() << "stt connection refused:" << code << message;
    const QJsonObject error{{QStringLiteral("type"), QStringLiteral("error")},
                            {QStringLiteral("code"), code},
                            {QStringLiteral("message"), message}};
    socket.sendTextMessage(QString::fromUtf8(QJsonDocument(error).toJson(QJsonDocument::Compact)));
    // The error goes out before the close frame so the peer can read why it was refused.
    closeSocket(socket, QWebSocketProtocol::CloseCodePolicyViolated, code);
}

void SttConnection::closeSocket(QWebSocket& socket, QWebSocketProtocol::CloseCode code, const QString& reason)
{
    socket.close(code, reason);
    // A peer that never answers the close (or goes on sending) is cut off.
    QTimer::singleShot(kCloseLingerMs, &socket, [&socket] { socket.abort(); });
}

void SttConnection::onAudio(const QByteArray& pcm)
{
    if (m_closing) {
        return; // what a closed stream's peer still sends is dropped
    }
    // m_bytes counts every frame taken, paused ones included, for the log lines.
    m_bytes += pcm.size();
    if (m_paused) {
        m_pausedBytes += pcm.size();
        // Example: after a pause, frames of 12000 bytes add up to 12000, 24000, then 36000, which
        // passes 32000 and closes the stream.
        if (m_pausedBytes > kPausedGraceBytes) {
            fail(QStringLiteral("SESSION_PAUSED"),
                 QStringLiteral("The session is paused: resume it before sending audio"));
        }
        return;
    }
    // The check is strict: with an empty queue one frame of exactly kMaxBacklogBytes still goes
    // through.
    if (m_recognizer->queuedBytes() + pcm.size() > kMaxBacklogBytes) {
        fail(QStringLiteral("AUDIO_BACKLOG"),
             QStringLiteral(
                 "Audio arrives faster than it can be recognised (more than %1 s of it is waiting): "
                 "send it in real time")
                 .arg(kMaxBacklogBytes / 32000));
        return;
    }
    // Only audio actually fed to the recogniser counts as activity for the meter.
    m_meter.noteAudio(m_sessionId);
    m_recognizer->feed(pcm);
}

void SttConnection::fail(const QString& code, const QString& message)
{
    qCInfo(lcDevstackRelay).noquote() << "stt connection of session" << printable(m_sessionId)
                                      << "closed:" << code << "after" << m_bytes << "bytes of audio";
    send({{QStringLiteral("type"), QStringLiteral("error")},
          {QStringLiteral("code"), code},
          {QStringLiteral("message"), message}});
    m_closing = true;
    m_recognizer.reset(); // its decoder is free for another stream at once
    closeSocket(*m_socket, QWebSocketProtocol::CloseCodePolicyViolated, code);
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
    qCInfo(lcDevstackRelay).noquote() << "session" << printable(sessionId) << "ended"
                                      << (byServer ? "by the server" : "") << "- closing its stt connection";
    send({{QStringLiteral("type"), QStringLiteral("closed")}});
    m_closing = true;
    m_recognizer.reset();
    closeSocket(*m_socket, QWebSocketProtocol::CloseCodeNormal, {});
}

} // namespace velnor::devstack
