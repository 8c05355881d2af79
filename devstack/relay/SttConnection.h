// One accepted speech connection: binary audio frames go to its recogniser, its results go back
// as "transcript" messages, and the socket is closed with a "closed" message when the metered
// session ends. Audio is refused while the session is paused and when more of it waits for the
// recogniser than kMaxBacklogBytes. Deletes itself when the socket is gone.
#pragma once

#include <QObject>
#include <QWebSocket>
#include <memory>

namespace velnor::devstack {

class Recognizer;
class SessionMeter;

class SttConnection : public QObject {
    Q_OBJECT
public:
    // Audio waiting for the recogniser past which the stream is closed: 8 s at 16 kHz, 16-bit,
    // as much as the largest message holds.
    static constexpr qint64 kMaxBacklogBytes = 256 * 1024;
    // Audio taken (and dropped) after a pause before the stream is closed: what was on its way.
    static constexpr qint64 kPausedGraceBytes = 32000;
    // How long a closed socket waits for the peer's close before it is cut off.
    static constexpr int kCloseLingerMs = 3000;

    SttConnection(std::unique_ptr<QWebSocket> socket, std::unique_ptr<Recognizer> recognizer,
                  SessionMeter& meter, QString userId, QString sessionId, bool paused,
                  QObject* parent = nullptr);
    ~SttConnection() override;

    // Sends {"type":"ready"}.
    void start();
    const QString& userId() const { return m_userId; }
    const QString& sessionId() const { return m_sessionId; }
    // Closed by either side, or on its way to closing.
    bool isClosing() const { return m_closing; }

    // Sends an "error" message and closes the socket; for connections that are refused. The
    // socket deletes itself once closed.
    static void refuse(std::unique_ptr<QWebSocket> socket, QObject* parent, const QString& code,
                       const QString& message);

private:
    void onAudio(const QByteArray& pcm);
    void send(const QJsonObject& message);
    void sendTranscript(const QString& text, bool isFinal);
    void onSessionEnded(const QString& sessionId, bool byServer);
    // Sends an "error" message and closes with a policy violation.
    void fail(const QString& code, const QString& message);
    static void closeSocket(QWebSocket& socket, QWebSocketProtocol::CloseCode code, const QString& reason);

    std::unique_ptr<QWebSocket> m_socket;
    std::unique_ptr<Recognizer> m_recognizer;
    SessionMeter& m_meter;
    QString m_userId;
    QString m_sessionId;
    qint64 m_bytes = 0;
    bool m_paused;
    qint64 m_pausedBytes = 0;
    bool m_closing = false;
};

} // namespace velnor::devstack
