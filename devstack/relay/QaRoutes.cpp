/*
 * Registers two HTTP routes for questions. /qa/judge answers with a JSON should_solve verdict from
 * the answer engine, and /qa/solve streams the engine's answer as server-sent events through an
 * SseSolveSink. Both routes refuse a request without a valid bearer token before its body is read.
 * admitted then checks the account's quota and that the named session belongs to the caller, is
 * open and is not paused. Each route parses and validates its fields before the engine is called,
 * and answers each failure with an HTTP status and an error code.
 */
#include "relay/QaRoutes.h"

#include "DevstackLog.h"
#include "backend/Backend.h"
#include "http/HttpReply.h"
#include "http/HttpServer.h"
#include "http/HttpStream.h"
#include "relay/AnswerEngine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace velnor::devstack {

namespace {
// A screenshot question carries a PNG of at most 2,000,000 bytes as Base64 text.
constexpr qint64 kMaxSolveBody = 4 * 1024 * 1024;

// Writes one solve's events to its reply and assembles the closing "done" record.
class SseSolveSink final : public SolveSink {
public:
    explicit SseSolveSink(HttpStream* stream)
        : SolveSink(stream)
        , m_stream(stream)
    {
        // The clock starts when the sink is made, so latency_ms in done spans from then until
        // done.
        m_clock.start();
    }

    void question(const QString& title, const QString& body) override
    {
        // Kept so the closing done event can repeat the question.
        m_question = {{QStringLiteral("title"), title}, {QStringLiteral("body"), body}};
        m_stream->event("question", m_question);
    }
    void delta(const QString& text) override
    {
        // Deltas accumulate into the full answer for the done record.
        m_answer += text;
        m_stream->event("answer_delta", {{QStringLiteral("delta"), text}});
    }
    void done(const QString& model, qint64 inputTokens, qint64 outputTokens) override
    {
        // done repeats the question and the complete Markdown alongside usage, so the whole answer
        // is in one event; the stream ends after it.
        const QJsonObject usage{{QStringLiteral("input_tokens"), inputTokens},
                                {QStringLiteral("output_tokens"), outputTokens},
                                {QStringLiteral("latency_ms"), m_clock.elapsed()}};
        m_stream->event("done", {{QStringLiteral("question"), m_question},
                                 {QStringLiteral("answer_markdown"), m_answer},
                                 {QStringLiteral("usage"), usage},
                                 {QStringLiteral("model"), model}});
        m_stream->end();
    }
    void fail(const QString& message) override
    {
        // Sends an error event and ends the stream; deltas already sent stay sent.
        m_stream->event("error", {{QStringLiteral("error"), message}});
        m_stream->end();
    }

private:
    HttpStream* m_stream;
    QElapsedTimer m_clock;
    // Starts with an empty title and body, so done carries both keys even if question was never
    // called.
    QJsonObject m_question{{QStringLiteral("title"), QString()}, {QStringLiteral("body"), QString()}};
    QString m_answer;
};

// The caller's account, checked for a token and for quota, and the session the question belongs
// to, checked to be an open session of that account; replies with the error otherwise.
bool admitted(Backend& backend, const HttpRequest& request, const QJsonObject& body, HttpStream& stream)
{
    // The checks run in this order, each with its own reply: no valid token 401, unknown user 401,
    // no minutes left 402, missing session id 400, another account's or an unknown session 404,
    // ended session 409, paused session 409.
    const auto claims = backend.guard().bearer(request);
    if (!claims) {
        stream.sendError(401, "invalid_token");
        return false;
    }
    const auto user = backend.users().byId(claims->userId);
    if (!user || user->remainingMinutes() <= 0) {
        stream.sendError(user ? 402 : 401, user ? "quota_exhausted" : "invalid_token");
        return false;
    }
    const QJsonValue sessionId = body.value(QStringLiteral("session_id"));
    if (!sessionId.isString() || sessionId.toString().isEmpty()) {
        stream.sendError(400, "missing_session_id", QStringLiteral("The body needs a \"session_id\" text"));
        return false;
    }
    // Another account's session is answered as if it did not exist.
    if (!backend.meter().belongsTo(claims->userId, sessionId.toString())) {
        stream.sendError(404, "session_not_found");
        return false;
    }
    if (!backend.meter().isOpen(claims->userId, sessionId.toString())) {
        stream.sendError(409, "session_ended");
        return false;
    }
    if (backend.meter().isPaused(claims->userId, sessionId.toString())) {
        stream.sendError(409, "session_paused",
                         QStringLiteral("The session is paused: resume it to get answers"));
        return false;
    }
    return true;
}

std::optional<QStringList> texts(const QJsonValue& value)
{
    // An absent or null value counts as an empty list; anything else must be an array of strings
    // only, or the whole value is rejected.
    if (value.isUndefined() || value.isNull()) {
        return QStringList{};
    }
    if (!value.isArray()) {
        return std::nullopt;
    }
    QStringList out;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString()) {
            return std::nullopt;
        }
        out << item.toString();
    }
    return out;
}

void judge(Backend& backend, AnswerEngine& engine, const HttpRequest& request, HttpStream* stream)
{
    // A body that is not a JSON object yields an empty object, which passes the token checks and
    // then fails the session id check.
    const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
    if (!admitted(backend, request, body, *stream)) {
        return;
    }
    const auto titles = texts(body.value(QStringLiteral("existing_titles")));
    if (!body.value(QStringLiteral("context")).isString() || !titles) {
        stream->sendError(400, "invalid_request",
                          QStringLiteral("needs \"context\" and \"existing_titles\""));
        return;
    }
    // The stream is passed as the context. An engine failure is answered 502 with the engine's
    // message, and a verdict 200 with {should_solve}.
    engine.judge({body.value(QStringLiteral("context")).toString(), *titles}, stream,
                 [stream](Expected<bool, QString> shouldSolve) {
                     if (!shouldSolve) {
                         stream->sendError(502, "answer_engine_failed", shouldSolve.error());
                         return;
                     }
                     stream->sendJson(200, {{QStringLiteral("should_solve"), *shouldSolve}});
                 });
}

// Writes a received screenshot where it can be checked, numbered in the order they came.
void keepScreenshot(const QString& dir, const QByteArray& image)
{
    // The counter is shared by every call in the process and restarts at 1 with it; an existing
    // file of the same name is overwritten.
    static int count = 0;
    QDir().mkpath(dir);
    QFile file(QDir(dir).filePath(QStringLiteral("screenshot-%1.png").arg(++count)));
    // A failed open or a short write only logs a warning; the question is still answered.
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size()) {
        qWarning("keep-screenshots: %s cannot be written", qPrintable(file.fileName()));
    }
}

void solve(Backend& backend, AnswerEngine& engine, const HttpRequest& request, HttpStream* stream,
           const QString& keepScreenshotsDir)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
    if (!admitted(backend, request, body, *stream)) {
        return;
    }
    SolveRequest solve;
    solve.inputType = body.value(QStringLiteral("input_type")).toString();
    solve.context = body.value(QStringLiteral("context")).toString();
    // code_language defaults to Python when it is absent or not a string.
    solve.codeLanguage = body.value(QStringLiteral("code_language")).toString(QStringLiteral("Python"));
    solve.locale = body.value(QStringLiteral("locale")).toString();
    const auto titles = texts(body.value(QStringLiteral("existing_titles")));
    if (!titles) {
        stream->sendError(400, "invalid_request",
                          QStringLiteral("\"existing_titles\" must be a list of texts"));
        return;
    }
    solve.existingTitles = *titles;
    if (solve.inputType == QLatin1String("image")) {
        // Decoding is strict: any invalid Base64 fails, and so does input that decodes to nothing;
        // both are answered 400 invalid_image.
        const auto image =
            QByteArray::fromBase64Encoding(body.value(QStringLiteral("image_base64")).toString().toLatin1(),
                                           QByteArray::AbortOnBase64DecodingErrors);
        if (!image || image.decoded.isEmpty()) {
            stream->sendError(400, "invalid_image",
                              QStringLiteral("\"image_base64\" must hold a Base64 image"));
            return;
        }
        solve.image = image.decoded;
        if (!keepScreenshotsDir.isEmpty()) {
            keepScreenshot(keepScreenshotsDir, solve.image);
        }
    } else if (solve.inputType == QLatin1String("text")) {
        if (solve.context.trimmed().isEmpty()) {
            stream->sendError(400, "missing_context", QStringLiteral("a text question needs a \"context\""));
            return;
        }
    } else {
        stream->sendError(400, "invalid_input_type", QStringLiteral("\"input_type\" must be text or image"));
        return;
    }
    // The event stream begins only after every check has passed, so every error above goes out as
    // a plain HTTP error reply.
    stream->beginEvents();
    // The sink is made on the heap and handed to the engine, which streams into it and ends the
    // stream through done or fail.
    engine.solve(solve, new SseSolveSink(stream));
}
} // namespace

void addQaRoutes(HttpServer& server, Backend& backend, AnswerEngine& engine,
                 const QString& keepScreenshotsDir)
{
    using M = HttpRequest::Method;
    // No body limit is given for judge here; solve allows up to kMaxSolveBody for a screenshot.
    server.streamRoute(
        M::Post, QStringLiteral("/qa/judge"),
        [&backend, &engine](const HttpRequest& r, HttpStream* s) { judge(backend, engine, r, s); });
    server.streamRoute(
        M::Post, QStringLiteral("/qa/solve"),
        [&backend, &engine, keepScreenshotsDir](const HttpRequest& r, HttpStream* s) {
            solve(backend, engine, r, s, keepScreenshotsDir);
        },
        kMaxSolveBody);
    // A question's body (up to 4 MiB) is read only for a caller with a valid token.
    for (const QString& path : {QStringLiteral("/qa/judge"), QStringLiteral("/qa/solve")}) {
        // Runs on the request head alone, so a caller without a valid bearer token gets 401 before
        // any body is read; admitted repeats the full checks afterwards.
        server.checkBeforeBody(path, [&backend](const HttpRequest& head) -> std::optional<HttpResponse> {
            if (!backend.guard().bearer(head)) {
                return jsonError(401, "invalid_token");
            }
            return std::nullopt;
        });
    }
}

} // namespace velnor::devstack
