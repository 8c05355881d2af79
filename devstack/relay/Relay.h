// The speech relay of the devstack: WS /stt (token and session checked against the backend,
// one recogniser per connection) and the question-answering endpoints.
#pragma once

#include "DevstackOptions.h"

#include <QObject>
#include <memory>

class QWebSocket;

namespace velnor::devstack {

class AnswerEngine;
class Backend;
class HttpServer;
class Recognizer;

class Relay {
public:
    // Open speech streams a session may have (the microphone and the other party), and an account.
    static constexpr int kMaxStreamsPerSession = 2;
    static constexpr int kMaxStreamsPerUser = 4;
    // Pocketsphinx decoders at once, relay-wide: each holds its own model (60 to 90 MB).
    static constexpr int kMaxSphinxDecoders = 4;

    Relay(const DevstackOptions& options, Backend& backend);
    ~Relay();
    void addRoutes(HttpServer& server);

private:
    void accept(std::unique_ptr<QWebSocket> socket);
    // The recogniser a provider query item names, or none when it names none this relay has.
    std::unique_ptr<Recognizer> recognizerFor(const QString& provider, const QString& language) const;
    QString recognizerName(const QString& provider) const;
    // Why one more stream of that session is refused, or nothing when it may open.
    QString streamsFull(const QString& userId, const QString& sessionId) const;

    const DevstackOptions& m_options;
    Backend& m_backend;
    QObject m_connections; // parent of the open speech connections
    std::unique_ptr<AnswerEngine> m_answers;
};

} // namespace velnor::devstack
