#include "qa/QAClient.h"

#include "core/LogCategories.h"
#include "core/Sleep.h"
#include "qa/LineReader.h"
#include "qa/QAReplyDecoding.h"
#include "qa/ReplyReader.h"
#include "qa/SSEParser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QUrl>

namespace velnor {
namespace {

constexpr int kRequestTimeoutMs = 60 * 1000;
// How much of an answer stream is read in one go, and how much the network holds for us.
constexpr qint64 kChunkBytes = 64 * 1024;
constexpr qint64 kReadBufferBytes = 1024 * 1024;

QByteArray encode(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray judgeBody(const QString& sessionId, const QString& context, const QStringList& existingTitles)
{
    return encode({
        {QStringLiteral("session_id"), sessionId},
        {QStringLiteral("context"), context},
        {QStringLiteral("existing_titles"), QJsonArray::fromStringList(existingTitles)},
    });
}

QByteArray solveBody(const QASolveRequest& request)
{
    QJsonObject body{
        {QStringLiteral("session_id"), request.sessionId},
        {QStringLiteral("input_type"), request.inputType},
        {QStringLiteral("existing_titles"), QJsonArray::fromStringList(request.existingTitles)},
        {QStringLiteral("code_language"), request.codeLanguage},
        {QStringLiteral("locale"), request.locale},
    };
    if (request.context) {
        body.insert(QStringLiteral("context"), *request.context);
    }
    if (request.imageBase64) {
        body.insert(QStringLiteral("image_base64"), *request.imageBase64);
    }
    return encode(body);
}

void logStreamError(const QElapsedTimer& started, const QAClientError& error)
{
    qCCritical(lcQAClient).noquote() << QStringLiteral("solve stream error %1ms: %2")
                                            .arg(QString::number(started.elapsed()), error.description());
}

// The solve's own task: reads the reply and fills the stream.
QCoro::Task<> produceSolve(QNetworkReply* reply, QASolveStream::Writer out, CancellationToken token,
                           QElapsedTimer started)
{
    // The network stops reading from the relay while this much is waiting for us, so a relay that
    // sends faster than we read does not fill the memory.
    reply->setReadBufferSize(kReadBufferBytes);
    ReplyReader reader(reply, token);
    const auto fail = [&](const QAClientError& error) {
        logStreamError(started, error);
        out.push(unexpected(error));
        out.finish();
    };

    const bool headRead = co_await reader.waitForHead();
    if (!headRead) {
        const std::optional<QString> transportError = reader.transportError();
        fail(transportError ? QAClientError::transport(*transportError) : QAClientError::invalidResponse());
        co_return;
    }
    const int status = *reader.statusCode();

    qCInfo(lcQAClient).noquote() << QStringLiteral("solve connected %1ms http=%2")
                                        .arg(QString::number(started.elapsed()), QString::number(status));

    // An error reply; its JSON may be spread over several lines. One that goes on and on is not read
    // to its end.
    if (status < 200 || status > 299) {
        LineReader lines(SSEParser::kMaxLineBytes);
        QString joined;
        while (std::optional<QByteArray> bytes = co_await reader.nextBody(kChunkBytes)) {
            lines.append(*bytes);
            while (std::optional<QString> line = lines.nextLine()) {
                joined += *line;
            }
            if (lines.lineTooLong() || joined.size() > SSEParser::kMaxLineBytes) {
                fail(QAClientError::serverError(status, QStringLiteral("unknown_error")));
                co_return;
            }
        }
        if (const std::optional<QString> transportError = reader.transportError()) {
            fail(QAClientError::transport(*transportError));
            co_return;
        }
        if (std::optional<QString> rest = lines.takeRest()) {
            joined += *rest;
        }
        const QString message =
            qareply::decodeErrorText(joined.toUtf8()).value_or(QStringLiteral("unknown_error"));
        fail(QAClientError::serverError(status, message));
        co_return;
    }

    // The events. After an error event the stream takes nothing more, but the body is still read.
    // "done" completes the answer: the request is closed then, whether or not the relay ends the
    // body. An answer longer than any real one, or a line or event past its limit, stops it too.
    std::optional<qint64> firstEventMs;
    qsizetype answerLength = 0;
    bool done = false;
    std::optional<QAClientError> stopped;
    SSEParser parser([&](SSEParser::Result result) {
        if (done || stopped) {
            return;
        }
        if (!result) {
            if (result.error().kind() == QAClientError::Kind::oversizedEvent) {
                stopped = result.error();
                return;
            }
            out.push(std::move(result));
            out.finish();
            return;
        }
        const QASolveStreamEvent& event = result.value();
        if (event.kind == QASolveStreamEvent::Kind::answerDelta) {
            answerLength += event.delta.size();
        }
        const bool tooLong = answerLength > QAClient::kMaxAnswerLength ||
                             (event.kind == QASolveStreamEvent::Kind::done &&
                              event.response.answerMarkdown.size() > QAClient::kMaxAnswerLength);
        if (tooLong) {
            stopped = QAClientError::answerTooLong();
            return;
        }
        done = event.kind == QASolveStreamEvent::Kind::done;
        out.push(std::move(result));
    });
    const auto parse = [&](const QString& line) {
        const bool wasPending = parser.firstEventPending();
        parser.parseLine(line);
        if (wasPending && !parser.firstEventPending()) {
            firstEventMs = started.elapsed();
        }
    };
    const auto logFinished = [&] {
        qCInfo(lcQAClient).noquote() << QStringLiteral("solve stream finished %1ms ttfe=%2ms")
                                            .arg(QString::number(started.elapsed()),
                                                 firstEventMs ? QString::number(*firstEventMs)
                                                              : QStringLiteral("n/a"));
    };
    // Ends the stream once the answer is complete or has to stop; the request is closed as the
    // reader goes.
    const auto ended = [&] {
        if (stopped) {
            fail(*stopped);
            return true;
        }
        if (done) {
            logFinished();
            out.finish();
            return true;
        }
        return false;
    };

    LineReader lines(SSEParser::kMaxLineBytes);
    while (true) {
        std::optional<QByteArray> bytes = co_await reader.nextBody(kChunkBytes);
        if (token.isCancelled()) {
            out.finish();
            co_return;
        }
        if (!bytes) {
            break;
        }
        lines.append(*bytes);
        while (std::optional<QString> line = lines.nextLine()) {
            if (token.isCancelled()) {
                out.finish();
                co_return;
            }
            parse(*line);
            if (ended()) {
                co_return;
            }
        }
        if (lines.lineTooLong()) {
            parser.lineTooLong();
        }
        if (ended()) {
            co_return;
        }
        // A relay that sends faster than we read leaves a backlog: it is worked off a piece at a
        // time, with the event loop in between, so commands, timers and signals are not held up.
        if (reader.bytesAvailable() > 0) {
            (void)co_await sleepFor(std::chrono::milliseconds(0), token);
        }
    }
    if (const std::optional<QString> transportError = reader.transportError()) {
        // The body was cut off: what was pending is not delivered.
        fail(QAClientError::transport(*transportError));
        co_return;
    }
    if (std::optional<QString> rest = lines.takeRest()) {
        parse(*rest);
    }
    if (lines.lineTooLong()) {
        parser.lineTooLong();
    }
    parser.finish();
    if (ended()) {
        co_return;
    }
    logFinished();
    out.finish();
}

} // namespace

QAClient::QAClient(QNetworkAccessManager* network, QString relayURL, AccessTokenProvider accessToken,
                   QObject* parent)
    : QObject(parent)
    , m_network(network)
    , m_relayURL(std::move(relayURL))
    , m_accessToken(std::move(accessToken))
{}

Expected<QNetworkRequest, QAClientError> QAClient::buildRequest(const QString& path, bool eventStream) const
{
    QUrl url(m_relayURL, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        return unexpected(QAClientError::invalidURL());
    }

    // Only scheme, host and port of the base URL stay.
    url.setPath(path);
    url.setQuery(QString());
    url.setFragment(QString());
    if (!url.isValid()) {
        return unexpected(QAClientError::invalidURL());
    }

    QNetworkRequest request(url);
    request.setTransferTimeout(kRequestTimeoutMs);

    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (eventStream) {
        request.setRawHeader("Accept", "text/event-stream");
    }

    // The stored session only; no refresh here.
    const QString token = m_accessToken ? m_accessToken() : QString();
    if (token.isEmpty()) {
        return unexpected(QAClientError::missingAuthToken());
    }
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return request;
}

QCoro::Task<Expected<bool, QAClientError>>
QAClient::judge(QString sessionId, QString context, QStringList existingTitles, CancellationToken token)
{
    const Expected<QNetworkRequest, QAClientError> request = buildRequest(QStringLiteral("/qa/judge"), false);
    if (!request) {
        co_return unexpected(request.error());
    }
    if (!m_network) {
        co_return unexpected(QAClientError::transport(
            QStringLiteral(QT_TRANSLATE_NOOP("UserText", "The network is not available"))));
    }

    ReplyReader reader(m_network->post(*request, judgeBody(sessionId, context, existingTitles)), token);
    QByteArray body;
    while (std::optional<QByteArray> bytes = co_await reader.nextBody()) {
        body += *bytes;
    }
    if (const std::optional<QString> transportError = reader.transportError()) {
        co_return unexpected(QAClientError::transport(*transportError));
    }

    const std::optional<int> status = reader.statusCode();
    if (!status) {
        co_return unexpected(QAClientError::invalidResponse());
    }

    if (*status >= 200 && *status <= 299) {
        co_return qareply::decodeJudge(body);
    }

    co_return unexpected(QAClientError::serverError(
        *status, qareply::decodeErrorText(body).value_or(QStringLiteral("unknown_error"))));
}

QASolveStream QAClient::solve(QASolveRequest request, CancellationToken token)
{
    QElapsedTimer started;
    started.start();
    QASolveStream stream;
    const QASolveStream::Writer out = stream.writer();

    const Expected<QNetworkRequest, QAClientError> built = buildRequest(QStringLiteral("/qa/solve"), true);
    if (!built || !m_network) {
        const QAClientError error =
            built ? QAClientError::transport(
                        QStringLiteral(QT_TRANSLATE_NOOP("UserText", "The network is not available")))
                  : built.error();
        logStreamError(started, error);
        out.push(unexpected(error));
        out.finish();
        return stream;
    }

    qCInfo(lcQAClient).noquote()
        << QStringLiteral("solve request sent input=%1 lang=%2").arg(request.inputType, request.codeLanguage);

    // The rest runs in the solve's own task.
    (void)produceSolve(m_network->post(*built, solveBody(request)), out, std::move(token), started);
    return stream;
}

} // namespace velnor
