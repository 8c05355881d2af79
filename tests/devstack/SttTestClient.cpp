#include "SttTestClient.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QTest>
#include <cmath>

namespace velnor::test {

SttTestClient::SttTestClient(quint16 port, const QString& token, const QString& sessionId,
                             const QString& query, const QString& path)
{
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1%2?%3").arg(port).arg(path, query)));
    request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    if (!sessionId.isEmpty()) {
        request.setRawHeader("x-session-id", sessionId.toLatin1());
    }
    connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        m_messages.append(QJsonDocument::fromJson(text.toUtf8()).object());
    });
    connect(&m_socket, &QWebSocket::disconnected, this, [this] { m_disconnected = true; });
    m_socket.open(request);
}

QList<QJsonObject> SttTestClient::transcripts() const
{
    QList<QJsonObject> out;
    for (const QJsonObject& message : m_messages) {
        if (message.value(QLatin1String("type")) == QLatin1String("transcript")) {
            out.append(message);
        }
    }
    return out;
}

bool SttTestClient::waitFor(const QString& type, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            for (const QJsonObject& message : m_messages) {
                if (message.value(QLatin1String("type")).toString() == type) {
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
}

bool SttTestClient::waitForFinal(int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            for (const QJsonObject& message : transcripts()) {
                if (message.value(QLatin1String("is_final")).toBool()) {
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
}

bool SttTestClient::waitForDisconnect(int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_disconnected; }, timeoutMs);
}

void SttTestClient::sendAudio(const QByteArray& pcm)
{
    constexpr int kFrame = 3200; // 100 ms
    for (qsizetype offset = 0; offset < pcm.size(); offset += kFrame) {
        m_socket.sendBinaryMessage(pcm.mid(offset, kFrame));
    }
    m_socket.flush();
}

QByteArray SttTestClient::tone(int ms, double amplitude)
{
    const int samples = ms * 16;
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i) {
        const auto s = qint16(std::lround(amplitude * 32767 * std::sin(2 * M_PI * 440 * i / 16000.0)));
        pcm[2 * i] = char(s & 0xff);
        pcm[2 * i + 1] = char((s >> 8) & 0xff);
    }
    return pcm;
}

QByteArray SttTestClient::silence(int ms)
{
    return QByteArray(ms * 32, '\0');
}

} // namespace velnor::test
