/*
 * Accepts WebSocket speech streams on /stt and hands each one to an SttConnection with its own
 * recogniser; it also registers the question-answering routes. accept runs its checks in a fixed
 * order: path, access token, open session, stream counts, provider, language, the pocketsphinx
 * decoder count, then the model files. The first check that fails refuses the socket with a code
 * and a message. recognizerName maps the provider query item to a recogniser name, and
 * recognizerFor builds the matching recogniser. Open connections are children of m_connections,
 * which counts them for the limits and deletes them with the relay.
 */
#include "relay/Relay.h"

#include "DevstackLog.h"
#include "backend/Backend.h"
#include "http/HttpReply.h"
#include "http/HttpServer.h"
#include "relay/AnswerEngine.h"
#include "relay/OpenAiRecognizer.h"
#include "relay/QaRoutes.h"
#include "relay/ScriptedRecognizer.h"
#include "relay/SphinxRecognizer.h"
#include "relay/SttConnection.h"

#include <QFile>
#include <QUrlQuery>
#include <QWebSocket>

namespace velnor::devstack {

namespace {
// The app asks for its hosted model by name; here that name means "the recogniser configured".
const QString kHostedModel = QStringLiteral("qwen3-asr-flash-realtime");

// An empty language counts as English, so a stream that names none passes the pocketsphinx check.
// "en-GB" and "EN_us" pass; "eng" and "de" do not.
bool isEnglish(const QString& language)
{
    const QString lang = language.trimmed().toLower();
    return lang.isEmpty() || lang == QLatin1String("en") || lang.startsWith(QLatin1String("en-")) ||
           lang.startsWith(QLatin1String("en_"));
}
} // namespace

Relay::Relay(const DevstackOptions& options, Backend& backend)
    : m_options(options)
    , m_backend(backend)
    , m_answers(makeAnswerEngine(options))
{
    // Only the recogniser choice is logged: user info is removed from the URL, and for the key
    // only whether one is set.
    if (options.recognizer == QLatin1String("openai")) {
        qCInfo(lcDevstackRelay).noquote()
            << "speech recogniser: openai, model" << options.transcribeModel << "at"
            << QUrl(options.transcribeUrl).toDisplayString(QUrl::RemoveUserInfo)
            << (options.transcribeKey.isEmpty() ? "(no key)" : "(with a key)");
    } else if (options.recognizer == QLatin1String("pocketsphinx")) {
        const SphinxModel model = sphinxModelFor(options);
        qCInfo(lcDevstackRelay).noquote()
            << "speech recogniser: pocketsphinx," << options.sphinxLm << "language model" << model.lm
            << (model.mixLm.isEmpty() ? QString() : QStringLiteral("with ") + model.mixLm);
    }
}

Relay::~Relay()
{
    // Connections go first: waitForEndedThreads only waits for the threads of recognisers already
    // destroyed.
    qDeleteAll(m_connections.children());
    SphinxRecognizer::waitForEndedThreads();
}

void Relay::addRoutes(HttpServer& server)
{
    // m_connections as the context ends this connection when the relay goes. The loop drains every
    // pending socket, since one signal can stand for several.
    QObject::connect(&server, &HttpServer::newWebSocketConnection, &m_connections, [this, &server] {
        while (server.hasPendingWebSocketConnections()) {
            accept(server.nextPendingWebSocketConnection());
        }
    });
    server.webSocketRoute(QStringLiteral("/stt"));
    addQaRoutes(server, m_backend, *m_answers, m_options.keepScreenshotsDir);
}

QString Relay::recognizerName(const QString& provider) const
{
    // An empty provider or the hosted model name means the configured recogniser. An unknown name
    // yields an empty string, which accept refuses.
    if (provider.isEmpty() || provider == kHostedModel) {
        return m_options.recognizer;
    }
    if (provider == QLatin1String("pocketsphinx") || provider == QLatin1String("scripted")) {
        return provider;
    }
    // openai is offered only when a transcription URL is configured.
    if (provider == QLatin1String("openai") && !m_options.transcribeUrl.isEmpty()) {
        return provider;
    }
    return {};
}

std::unique_ptr<Recognizer> Relay::recognizerFor(const QString& provider, const QString& language) const
{
    const QString name = recognizerName(provider);
    if (name == QLatin1String("openai")) {
        OpenAiRecognizer::Settings settings;
        settings.url = QUrl(m_options.transcribeUrl);
        settings.key = m_options.transcribeKey;
        settings.model = m_options.transcribeModel;
        settings.language = language;
        // The option is in seconds; the settings take milliseconds.
        settings.timeoutMs = m_options.transcribeTimeoutSecs * 1000;
        return std::make_unique<OpenAiRecognizer>(settings);
    }
    if (name == QLatin1String("scripted")) {
        return std::make_unique<ScriptedRecognizer>(m_options.script);
    }
    if (name == QLatin1String("pocketsphinx")) {
        return std::make_unique<SphinxRecognizer>(sphinxModelFor(m_options));
    }
    // Unreachable from accept, which has already refused providers without a name.
    return nullptr;
}

QString Relay::streamsFull(const QString& userId, const QString& sessionId) const
{
    int ofSession = 0;
    int ofUser = 0;
    // Connections that are closing do not count, so a stream being torn down does not block its
    // replacement.
    for (const SttConnection* c : m_connections.findChildren<SttConnection*>(Qt::FindDirectChildrenOnly)) {
        if (!c->isClosing() && c->userId() == userId) {
            ++ofUser;
            // A session's count covers only this user's streams.
            ofSession += c->sessionId() == sessionId ? 1 : 0;
        }
    }
    // The session limit is tested first, so a user with 2 streams in this session and 3 overall
    // gets the session message.
    if (ofSession >= kMaxStreamsPerSession) {
        return QStringLiteral("This session already has %1 speech streams open (one for each audio source)")
            .arg(kMaxStreamsPerSession);
    }
    if (ofUser >= kMaxStreamsPerUser) {
        return QStringLiteral("This account already has %1 speech streams open").arg(kMaxStreamsPerUser);
    }
    return {};
}

void Relay::accept(std::unique_ptr<QWebSocket> socket)
{
    const QUrl url = socket->requestUrl();
    const QUrlQuery query(url);
    if (url.path() != QLatin1String("/stt")) {
        SttConnection::refuse(std::move(socket), &m_connections, QStringLiteral("NOT_FOUND"),
                              QStringLiteral("No speech endpoint at %1; use /stt").arg(clipped(url.path())));
        return;
    }
    // The token is read from the Authorization header; no claims means it is missing, invalid or
    // expired.
    const auto claims = m_backend.guard().claimsOf(socket->request().rawHeader("Authorization"));
    if (!claims) {
        SttConnection::refuse(std::move(socket), &m_connections, QStringLiteral("UNAUTHORIZED"),
                              QStringLiteral("Invalid or expired access token"));
        return;
    }
    const QString sessionId = QString::fromUtf8(socket->request().rawHeader("x-session-id"));
    // The session must be named in x-session-id and be open for this user in the meter.
    if (sessionId.isEmpty() || !m_backend.meter().isOpen(claims->userId, sessionId)) {
        SttConnection::refuse(
            std::move(socket), &m_connections, QStringLiteral("SESSION_NOT_OPEN"),
            QStringLiteral("The session in x-session-id is not an open session of this account"));
        return;
    }
    if (const QString full = streamsFull(claims->userId, sessionId); !full.isEmpty()) {
        SttConnection::refuse(std::move(socket), &m_connections, QStringLiteral("TOO_MANY_STREAMS"), full);
        return;
    }
    const QString provider = query.queryItemValue(QStringLiteral("provider"), QUrl::FullyDecoded);
    const QString name = recognizerName(provider);
    if (name.isEmpty()) {
        SttConnection::refuse(std::move(socket), &m_connections, QStringLiteral("UNSUPPORTED_PROVIDER"),
                              QStringLiteral("%1 (this relay offers pocketsphinx, scripted%2)")
                                  .arg(clipped(provider), m_options.transcribeUrl.isEmpty()
                                                              ? QString()
                                                              : QStringLiteral(" and openai")));
        return;
    }
    // source_language is preferred; lang is used only when it is empty.
    QString language = query.queryItemValue(QStringLiteral("source_language"), QUrl::FullyDecoded);
    if (language.isEmpty()) {
        language = query.queryItemValue(QStringLiteral("lang"), QUrl::FullyDecoded);
    }
    // Only pocketsphinx is limited to English; other recognisers take the language as given.
    if (name == QLatin1String("pocketsphinx") && !isEnglish(language)) {
        SttConnection::refuse(
            std::move(socket), &m_connections, QStringLiteral("UNSUPPORTED_LANGUAGE"),
            QStringLiteral(
                "The local speech recogniser understands English only, not \"%1\". Choose English as the "
                "meeting language: Settings, Meeting Language, English (in the terminal: velnor --headless "
                "--language en).")
                .arg(clipped(language)));
        return;
    }
    // liveDecoders also counts recognisers that are gone but whose thread is still finishing.
    if (name == QLatin1String("pocketsphinx") && SphinxRecognizer::liveDecoders() >= kMaxSphinxDecoders) {
        SttConnection::refuse(std::move(socket), &m_connections, QStringLiteral("RECOGNIZER_BUSY"),
                              QStringLiteral("The local speech recogniser already decodes %1 streams (each "
                                             "holds its own model); try again once one has ended")
                                  .arg(kMaxSphinxDecoders));
        return;
    }
    if (name == QLatin1String("pocketsphinx")) {
        const SphinxModel model = sphinxModelFor(m_options);
        // The acoustic model is taken as present when its mdef file exists.
        if (!QFile::exists(model.acousticDir + QStringLiteral("/mdef"))) {
            SttConnection::refuse(std::move(socket), &m_connections, QStringLiteral("RECOGNIZER_UNAVAILABLE"),
                                  QStringLiteral("The local speech recogniser has no model in %1 (install "
                                                 "pocketsphinx-en-us)")
                                      .arg(m_options.sphinxModelDir));
            return;
        }
        // The mix model and its dictionary are checked only when the options choose a mixed model.
        if (!QFile::exists(model.lm) || !QFile::exists(model.dict) ||
            (!model.mixLm.isEmpty() && (!QFile::exists(model.mixLm) || !QFile::exists(model.mixDict)))) {
            SttConnection::refuse(std::move(socket), &m_connections, QStringLiteral("RECOGNIZER_UNAVAILABLE"),
                                  QStringLiteral("The local speech recogniser has no language model at %1 "
                                                 "(build the velnor-devstack target, or start it with "
                                                 "--sphinx-lm general)")
                                      .arg(model.lm));
            return;
        }
    }
    // A paused session's stream starts paused.
    const bool paused = m_backend.meter().isPaused(claims->userId, sessionId);
    auto* connection =
        new SttConnection(std::move(socket), recognizerFor(provider, language), m_backend.meter(),
                          claims->userId, sessionId, paused, &m_connections);
    connection->start();
}

} // namespace velnor::devstack
