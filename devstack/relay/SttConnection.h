// One accepted speech connection: binary audio frames go to its recogniser, its results go back
// as "transcript" messages, and the socket is closed with a "closed" message when the metered
// session ends. Deletes itself when the socket is gone.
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
    SttConnection(std::unique_ptr<QWebSocket> socket, std::unique_ptr<Recognizer> recognizer,
                  SessionMeter& meter, QString sessionId, QObject* parent = nullptr);
    ~SttConnection() override;

    // Sends {"type":"ready"}.
    void start();

    // Sends an "error" message and closes the socket; for connections that are refused. The
    // socket deletes itself once closed.
    static void refuse(std::unique_ptr<QWebSocket> socket, QObject* parent, const QString& code,
                       const QString& message);

private:
    void send(const QJsonObject& message);
    void sendTranscript(const QString& text, bool isFinal);
    void onSessionEnded(const QString& sessionId, bool byServer);

    std::unique_ptr<QWebSocket> m_socket;
    std::unique_ptr<Recognizer> m_recognizer;
    QString m_sessionId;
    qint64 m_bytes = 0;
};

} // namespace velnor::devstack
