/*
 * Talks to a chat-completions endpoint over HTTP. post adds the model, a JSON content type, an
 * optional bearer key and a 60 s transfer timeout to every request. judge sends the transcript
 * with a system prompt that asks for a JSON should_solve verdict, and parses the single reply.
 * solve asks for a streamed answer that starts with a TITLE: line and parses the server-sent event
 * lines as they arrive. It holds text back until the title line is complete, then forwards the
 * rest as deltas and ends with the reported token usage.
 */
#include "relay/OpenAiAnswerEngine.h"

#include "DevstackLog.h"
#include "relay/Questions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>

namespace velnor::devstack {

namespace {
// Builds one chat message; content may be a plain string or an array of parts, as the image
// question uses.
QJsonObject message(const QString& role, const QJsonValue& content)
{
    return {{QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
}

// A reply that carries an HTTP status is reported by that status; with no status the request never
// got an answer, so Qt's error text is used instead.
QString failure(QNetworkReply* reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status ? QStringLiteral("answer service replied HTTP %1").arg(status)
                  : QStringLiteral("answer service unreachable: %1").arg(reply->errorString());
}
} // namespace

OpenAiAnswerEngine::OpenAiAnswerEngine(QUrl url, QByteArray key, QString model)
    : m_url(std::move(url))
    , m_key(std::move(key))
    , m_model(std::move(model))
{}

QNetworkReply* OpenAiAnswerEngine::post(const QJsonObject& body)
{
    QNetworkRequest request(m_url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!m_key.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + m_key);
    }
    // The transfer timeout counts 60 s without data, not total time, so a long streamed answer
    // that keeps sending is not cut off.
    request.setTransferTimeout(60000);
    // The model goes into a copy of the body and replaces any "model" the caller set.
    QJsonObject full = body;
    full.insert(QStringLiteral("model"), m_model);
    return m_nam.post(request, QJsonDocument(full).toJson(QJsonDocument::Compact));
}

void OpenAiAnswerEngine::judge(const JudgeRequest& request, QObject* context,
                               std::function<void(Expected<bool, QString>)> done)
{
    // The titles already answered are listed in the prompt, joined with "; ", so the model can
    // rule them out.
    const QString system =
        QStringLiteral("You watch a live meeting transcript. Decide whether its latest lines hold a question "
                       "put to the user that "
                       "is worth answering and is not one of these already answered titles: %1. Reply with "
                       "the JSON object "
                       "{\"should_solve\": true} or {\"should_solve\": false} and nothing else.")
            .arg(request.existingTitles.join(QStringLiteral("; ")));
    QNetworkReply* reply =
        post({{QStringLiteral("messages"), QJsonArray{message(QStringLiteral("system"), system),
                                                      message(QStringLiteral("user"), request.context)}}});
    // Parented to context, so the reply is destroyed with it; the finished connection also uses
    // context, so done is not called after context is gone.
    reply->setParent(context);
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, done = std::move(done)] {
        // deleteLater keeps the reply readable for the rest of this lambda.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            done(unexpected(failure(reply)));
            return;
        }
        const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
        // Reads choices[0].message.content; a missing path yields an empty string, which then
        // fails the verdict check below.
        const QString content =
            body.value(QStringLiteral("choices"))[0][QStringLiteral("message")][QStringLiteral("content")]
                .toString();
        // The model's content must itself be JSON and is trimmed before parsing. Anything other
        // than a boolean should_solve, including text around the JSON, is reported as an error.
        const QJsonValue verdict =
            QJsonDocument::fromJson(content.trimmed().toUtf8())[QStringLiteral("should_solve")];
        if (!verdict.isBool()) {
            done(unexpected(QStringLiteral("answer service gave no should_solve verdict")));
            return;
        }
        done(verdict.toBool());
    });
}

void OpenAiAnswerEngine::solve(const SolveRequest& request, SolveSink* sink)
{
    // The prompt sets the reply format that emitText relies on: one TITLE: line, then Markdown.
    const QString system =
        QStringLiteral(
            "You help the user answer questions in a job interview or meeting. Start your reply with one "
            "line "
            "\"TITLE: \" followed by a short title of the question, then answer in Markdown. Code goes in "
            "fenced blocks "
            "in %1. Answer in the language of the locale %2. Do not repeat titles already answered: %3.")
            .arg(request.codeLanguage, request.locale, request.existingTitles.join(QStringLiteral("; ")));
    // For a text question the user content is the plain transcript; for an image it is replaced by
    // a single image part, and the transcript is not sent.
    QJsonValue user = request.context;
    // The body reported to the sink is the open question if openQuestion finds one; otherwise it
    // is the whole transcript with whitespace collapsed.
    QString body =
        openQuestion(request.context, request.existingTitles).value_or(request.context.simplified());
    if (request.inputType == QLatin1String("image")) {
        body = QStringLiteral("Question from the screenshot");
        // The image is sent inline as a base64 data URL labelled as PNG.
        const QString dataUrl =
            QStringLiteral("data:image/png;base64,") + QString::fromLatin1(request.image.toBase64());
        user = QJsonArray{
            QJsonObject{{QStringLiteral("type"), QStringLiteral("image_url")},
                        {QStringLiteral("image_url"), QJsonObject{{QStringLiteral("url"), dataUrl}}}}};
    }
    QNetworkReply* reply =
        post({{QStringLiteral("stream"), true},
              {QStringLiteral("messages"), QJsonArray{message(QStringLiteral("system"), system),
                                                      message(QStringLiteral("user"), user)}}});
    reply->setParent(sink); // a departed client aborts the request with it

    // Shared by the readyRead and finished handlers: lines buffers bytes until a newline completes
    // them, head buffers text until the title line is complete, and the token counts keep the last
    // usage the stream reported.
    struct State {
        QByteArray lines;
        QString head; // text before the title line is complete
        bool titled = false;
        qint64 inputTokens = 0;
        qint64 outputTokens = 0;
    };
    auto state = std::make_shared<State>();
    QPointer<SolveSink> guard(sink);
    // Until a newline arrives, text collects in head. The line before the newline becomes the
    // title, without a TITLE: prefix matched in any case. question goes out first, then whatever
    // followed the newline as a delta. Example: head "TITLE: Binary search\nUse" gives the title
    // "Binary search" and a first delta "Use". An empty title falls back to questionTitle(body).
    const auto emitText = [guard, state, body](const QString& text) {
        if (state->titled) {
            guard->delta(text);
            return;
        }
        state->head += text;
        const qsizetype newline = state->head.indexOf(u'\n');
        if (newline < 0) {
            return;
        }
        QString title = state->head.left(newline).trimmed();
        if (title.startsWith(QLatin1String("TITLE:"), Qt::CaseInsensitive)) {
            title = title.mid(6).trimmed();
        }
        state->titled = true;
        guard->question(title.isEmpty() ? questionTitle(body) : title, body);
        const QString rest = state->head.mid(newline + 1);
        if (!rest.isEmpty()) {
            guard->delta(rest);
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, sink, [reply, state, emitText] {
        // The bodies of non-2xx replies are not parsed as events here; finished reports the error.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100 != 2) {
            return;
        }
        state->lines += reply->readAll();
        qsizetype end;
        // Only complete lines are processed; a partial line stays in lines until a later readyRead
        // brings its newline, so an event split across reads is parsed whole.
        while ((end = state->lines.indexOf('\n')) >= 0) {
            const QByteArray line = state->lines.left(end).trimmed();
            state->lines.remove(0, end + 1);
            // Only "data:" lines carry events; other event-stream lines and the closing [DONE]
            // marker are skipped.
            if (!line.startsWith("data:") || line.mid(5).trimmed() == "[DONE]") {
                continue;
            }
            const QJsonObject chunk = QJsonDocument::fromJson(line.mid(5).trimmed()).object();
            // Usage is taken from whichever chunk carries it; later usage overwrites earlier
            // usage, and if none arrives both counts stay zero.
            const QJsonObject usage = chunk.value(QStringLiteral("usage")).toObject();
            if (!usage.isEmpty()) {
                state->inputTokens = usage.value(QStringLiteral("prompt_tokens")).toInteger();
                state->outputTokens = usage.value(QStringLiteral("completion_tokens")).toInteger();
            }
            // The text is choices[0].delta.content; chunks without it, such as usage-only ones,
            // give an empty string and are skipped.
            const QString text =
                chunk.value(QStringLiteral("choices"))[0][QStringLiteral("delta")][QStringLiteral("content")]
                    .toString();
            if (!text.isEmpty()) {
                emitText(text);
            }
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, sink, [reply, guard, state, body, model = m_model] {
        reply->deleteLater();
        // If the sink is gone nothing is reported, but the reply has already been scheduled for
        // deletion.
        if (!guard) {
            return;
        }
        // An error is reported through fail instead of done, even if some deltas were already
        // sent.
        if (reply->error() != QNetworkReply::NoError) {
            qCCritical(lcDevstackRelay).noquote() << "openai solve failed:" << failure(reply);
            guard->fail(failure(reply));
            return;
        }
        if (!state->titled) { // the whole answer fit in the title line
            guard->question(questionTitle(body), body);
            if (!state->head.isEmpty()) {
                guard->delta(state->head);
            }
        }
        guard->done(model, state->inputTokens, state->outputTokens);
    });
}

} // namespace velnor::devstack
