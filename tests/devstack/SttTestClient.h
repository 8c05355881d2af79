// A plain WebSocket client of the relay's /stt endpoint for the devstack's tests: connects with
// the headers the app sends, collects every text message, and makes test audio.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QWebSocket>

namespace velnor::test {

class SttTestClient : public QObject {
    Q_OBJECT
public:
    SttTestClient(
        quint16 port, const QString& token, const QString& sessionId,
        const QString& query = QStringLiteral("provider=qwen3-asr-flash-realtime&source_language=en"),
        const QString& path = QStringLiteral("/stt"));

    QList<QJsonObject> messages() const { return m_messages; }
    QList<QJsonObject> transcripts() const;
    // Waits until a message of that type arrived (true) or timeoutMs passed.
    bool waitFor(const QString& type, int timeoutMs = 10000);
    bool waitForFinal(int timeoutMs = 20000);
    bool waitForDisconnect(int timeoutMs = 10000);
    // Sends pcm in 100 ms frames, as the app's capture does.
    void sendAudio(const QByteArray& pcm);
    QWebSocket& socket() { return m_socket; }

    static QByteArray tone(int ms, double amplitude = 0.3);
    static QByteArray silence(int ms);

private:
    QWebSocket m_socket;
    QList<QJsonObject> m_messages;
    bool m_disconnected = false;
};

} // namespace velnor::test
