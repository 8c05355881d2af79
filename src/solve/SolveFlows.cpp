#include "solve/SolveFlows.h"

#include "config/ASRRuntimeConfigStore.h"
#include "core/LogCategories.h"
#include "core/Sleep.h"
#include "qa/QAState.h"
#include "qa/ScreenshotCapture.h"

#include <QElapsedTimer>
#include <QUuid>

namespace velnor {
namespace {

// What the network reports for a request we aborted; a cancelled answer reads the same whether it
// was stopped before or after its first event.
const QString kCancelledText = QStringLiteral("Operation canceled");

QAClientError cancelledError()
{
    return QAClientError::transport(kCancelledText);
}

// Lengths and previews count characters (code points), never halves of a surrogate pair.
qsizetype characterCount(const QString& text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate())) {
            ++count;
        }
    }
    return count;
}

QString preview(const QString& text, qsizetype characters = SolveFlows::kPreviewLength)
{
    qsizetype end = 0;
    for (qsizetype taken = 0; end < text.size() && taken < characters; ++taken) {
        const bool pair =
            text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

QString number(qint64 value)
{
    return QString::number(value);
}

// What was said, asked and answered is the user's private data: its text goes to the debug level only
// (the journal keeps debug lines only when they were asked for), the info lines carry lengths.
void logPrivateText(const QString& label, const QString& text)
{
    qCDebug(lcQA).noquote() << QStringLiteral("%1=\"%2\"").arg(label, text);
}

} // namespace

SolveFlows::SolveFlows(QAClient* client, QAState* state, ASRRuntimeConfigStore* config, Readers readers,
                       ScreenshotFunction screenshot, Options options, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_state(state)
    , m_config(config)
    , m_readers(std::move(readers))
    , m_screenshot(std::move(screenshot))
    , m_options(options)
{
    Q_ASSERT(client && state && config);
    // A reader that was not given reads as "no": no sign-in, no session, no transcript.
    if (!m_readers.isSignedIn) {
        m_readers.isSignedIn = [] { return false; };
    }
    if (!m_readers.isSessionOpen) {
        m_readers.isSessionOpen = [] { return false; };
    }
    if (!m_readers.sessionId) {
        m_readers.sessionId = [] { return std::optional<QString>(); };
    }
    if (!m_readers.transcriptLines) {
        m_readers.transcriptLines = [] { return QStringList(); };
    }
    if (!m_screenshot) {
        m_screenshot = defaultScreenshot();
    }
    m_quietTimer.setSingleShot(true);
    // A coarse timer may fire 5 % early: the quiet must really have lasted its gap.
    m_quietTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_quietTimer, &QTimer::timeout, this, &SolveFlows::judgeAfterQuiet);
}

SolveFlows::~SolveFlows()
{
    // The running solves and the loop resume later, find us gone and end without a trace.
    m_lifetime.cancel();
    cancelAutoJudge();
}

SolveFlows::ScreenshotFunction SolveFlows::defaultScreenshot()
{
    return [](qint64 maxBytes) { return captureScreenshot(maxBytes); };
}

QString SolveFlows::transcriptContext(const QStringList& lines)
{
    const qsizetype first = std::max<qsizetype>(0, lines.size() - kContextLineCount);
    return lines.mid(first).join(QLatin1Char('\n'));
}

bool SolveFlows::isBlankContext(const QString& context)
{
    return context.trimmed().isEmpty();
}

bool SolveFlows::canStartSolve() const
{
    return m_readers.isSignedIn() && m_readers.isSessionOpen() && !m_qaRequestInFlight &&
           m_readers.sessionId().has_value();
}

QString SolveFlows::transcriptContext() const
{
    return transcriptContext(m_readers.transcriptLines());
}

void SolveFlows::setQARequestInFlight(bool inFlight)
{
    if (inFlight == m_qaRequestInFlight) {
        return;
    }
    m_qaRequestInFlight = inFlight;
    Q_EMIT qaRequestInFlightChanged();
}

QString SolveFlows::codeLanguage() const
{
    return m_config->runtimeConfig().codeLanguage;
}

QStringList SolveFlows::existingTitles() const
{
    return m_state->titles();
}

// ---- Manual solve

void SolveFlows::solveFromTranscript()
{
    if (!canStartSolve()) {
        return;
    }
    const std::optional<QString> sessionId = m_readers.sessionId();
    if (!sessionId) {
        return;
    }

    const QString context = transcriptContext();
    if (isBlankContext(context)) {
        qCInfo(lcQA).noquote() << QStringLiteral("Solve ignored: no transcript context");
        return;
    }

    setQARequestInFlight(true);
    (void)runManualSolve(*sessionId, context);
}

QCoro::Task<> SolveFlows::runManualSolve(QString sessionId, QString context)
{
    const QPointer<SolveFlows> guard(this);
    const CancellationToken token = m_lifetime.token();

    // The titles are taken before the new entry exists.
    const QString language = codeLanguage();
    const QStringList titles = existingTitles();
    qCInfo(lcQA).noquote() << QStringLiteral(
                                  "Ctrl+Shift+Enter solve session=%1 lang=%2 existing=%3 context_len=%4")
                                  .arg(sessionId, language, number(titles.size()),
                                       number(characterCount(context)));
    logPrivateText(QStringLiteral("context_preview"), preview(context));

    QASolveRequest request{sessionId, QStringLiteral("text"), context, titles, std::nullopt, language,
                           kLocale};
    const Expected<void, QAClientError> result =
        co_await consumeSolveStream(m_client->solve(std::move(request), token), token);
    if (!guard) {
        co_return;
    }

    finishSolve(result, QStringLiteral("Ctrl+Shift+Enter — Manual solve done"),
                QStringLiteral("Solve failed: "));
}

void SolveFlows::finishSolve(const Expected<void, QAClientError>& result, const QString& done,
                             const QString& failure)
{
    if (result) {
        qCInfo(lcQA).noquote() << done;
    } else {
        const QString description = result.error().description();
        m_state->markFailed(std::nullopt, description);
        qCCritical(lcQA).noquote() << failure + description;
    }
    setQARequestInFlight(false);
}

// ---- Screenshot solve

void SolveFlows::solveFromScreenshot()
{
    if (!canStartSolve()) {
        return;
    }
    const std::optional<QString> sessionId = m_readers.sessionId();
    if (!sessionId) {
        return;
    }

    setQARequestInFlight(true);
    (void)runScreenshotSolve(*sessionId);
}

QCoro::Task<> SolveFlows::runScreenshotSolve(QString sessionId)
{
    const QPointer<SolveFlows> guard(this);
    const CancellationToken token = m_lifetime.token();

    const Expected<QByteArray, ScreenshotCaptureError> image = co_await m_screenshot(kScreenshotMaxBytes);
    if (!guard) {
        co_return;
    }

    if (!image) {
        const QString description = image.error().description();
        m_state->markFailed(std::nullopt, description);
        qCCritical(lcQA).noquote() << QStringLiteral("Screenshot failed: %1").arg(description);
        setQARequestInFlight(false);
        co_return;
    }

    const QString language = codeLanguage();
    const QStringList titles = existingTitles();
    qCInfo(lcQA).noquote() << QStringLiteral(
                                  "Ctrl+Shift+H screenshot session=%1 image_bytes=%2 lang=%3 existing=%4")
                                  .arg(sessionId, number(image->size()), language, number(titles.size()));

    QASolveRequest request{sessionId,
                           QStringLiteral("image"),
                           std::nullopt,
                           titles,
                           QString::fromLatin1(image->toBase64()),
                           language,
                           kLocale};
    // The request goes out first; the thumbnail (a decode of the whole picture) is shown while it travels.
    QASolveStream stream = m_client->solve(std::move(request), token);
    m_state->showThumbnail(*image, QAState::screenshotThumbnailDuration);
    const Expected<void, QAClientError> result = co_await consumeSolveStream(std::move(stream), token);
    if (!guard) {
        co_return;
    }

    finishSolve(result, QStringLiteral("Ctrl+Shift+H — Screenshot solve done"),
                QStringLiteral("Screenshot failed: "));
}

// ---- Auto-judge loop

void SolveFlows::restartAutoJudge()
{
    cancelAutoJudge();
    // A new loop (a new session, a resume) judges what it finds, even what was judged before.
    m_lastJudgedContext.clear();

    const std::chrono::milliseconds interval = m_options.judgeInterval;
    m_autoJudgeTask =
        TaskHandle::start([guard = QPointer(this), interval](CancellationToken token) -> QCoro::Task<> {
            while (true) {
                // An interrupted sleep is noticed by the check after it.
                if (token.isCancelled()) {
                    co_return;
                }
                (void)co_await sleepFor(interval, token);
                if (token.isCancelled() || !guard) {
                    co_return;
                }
                // The tick includes any answer it starts.
                co_await guard->autoJudgeTick(token);
                if (token.isCancelled()) {
                    co_return;
                }
            }
        });
}

void SolveFlows::cancelAutoJudge()
{
    m_quietTimer.stop();
    if (m_questionJudgeTask) {
        m_questionJudgeTask->cancel();
        m_questionJudgeTask.reset();
    }
    if (m_autoJudgeTask) {
        m_autoJudgeTask->cancel();
        m_autoJudgeTask.reset();
    }
}

void SolveFlows::noteTranscriptResult(TranscriptSource source, bool isFinal)
{
    // The user answering out loud is never a question to answer; their lines stay in the context.
    if (source != TranscriptSource::speaker) {
        return;
    }
    if (!isFinal) {
        // The other party goes on: their question may not be over yet.
        m_quietTimer.stop();
        return;
    }
    if (!isAutoJudgeRunning() || !m_config->autoSolveEnabled()) {
        return;
    }
    m_quietTimer.start(m_options.questionQuietGap);
}

void SolveFlows::judgeAfterQuiet()
{
    if (!isAutoJudgeRunning() || m_judging || (m_questionJudgeTask && !m_questionJudgeTask->isFinished())) {
        return;
    }
    if (m_lastJudgeStart) {
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - *m_lastJudgeStart);
        if (since < m_options.minJudgeSpacing) {
            // Not dropped: judged as soon as the spacing allows, unless the other party goes on.
            m_quietTimer.start(m_options.minJudgeSpacing - since);
            return;
        }
    }
    m_questionJudgeTask =
        TaskHandle::start([guard = QPointer(this)](CancellationToken token) -> QCoro::Task<> {
            if (guard) {
                co_await guard->autoJudgeTick(token);
            }
        });
}

QCoro::Task<> SolveFlows::autoJudgeTick(CancellationToken token)
{
    const QPointer<SolveFlows> guard(this);

    if (!m_config->autoSolveEnabled() || !canStartSolve()) {
        co_return;
    }
    const std::optional<QString> sessionId = m_readers.sessionId();
    if (!sessionId) {
        co_return;
    }
    const QString context = transcriptContext();
    if (isBlankContext(context)) {
        co_return;
    }
    // One judge at a time (the other party's quiet and the clock may both ask), and none of a
    // transcript that has not changed since the last.
    if (m_judging || context == m_lastJudgedContext) {
        co_return;
    }

    const QStringList titles = existingTitles();
    qCInfo(lcQA).noquote() << QStringLiteral("auto-judge session=%1 context_len=%2 existing=%3")
                                  .arg(*sessionId, number(characterCount(context)), number(titles.size()));

    m_judging = true;
    m_lastJudgeStart = std::chrono::steady_clock::now();
    m_lastJudgedContext = context;
    const Expected<bool, QAClientError> judged = co_await m_client->judge(*sessionId, context, titles, token);
    if (!guard) {
        co_return;
    }
    m_judging = false;
    if (!judged) {
        // Not judged after all: the same transcript may be asked about again.
        m_lastJudgedContext.clear();
        qCCritical(lcQA).noquote()
            << QStringLiteral("Auto-judge failed: %1").arg(judged.error().description());
        co_return;
    }

    const bool shouldSolve = *judged;
    qCInfo(lcQA).noquote() << QStringLiteral("auto-judge result should_solve=%1")
                                  .arg(shouldSolve ? QStringLiteral("true") : QStringLiteral("false"));

    // Asked again, since a manual solve may have started while the judge ran. A loop cancelled
    // meanwhile starts nothing new.
    if (!shouldSolve || token.isCancelled() || !canStartSolve()) {
        co_return;
    }
    setQARequestInFlight(true);
    const QString language = codeLanguage();
    qCInfo(lcQA).noquote() << QStringLiteral("auto-solve starting session=%1 lang=%2 context_len=%3")
                                  .arg(*sessionId, language, number(characterCount(context)));
    logPrivateText(QStringLiteral("context_preview"), preview(context));
    QASolveRequest request{*sessionId, QStringLiteral("text"), context, titles, std::nullopt, language,
                           kLocale};
    const Expected<void, QAClientError> result =
        co_await consumeSolveStream(m_client->solve(std::move(request), token), token);
    if (!guard) {
        co_return;
    }
    if (result) {
        qCInfo(lcQA).noquote() << QStringLiteral("Auto-solve triggered by judge — done");
    } else {
        // The entry is already marked by the consumer.
        qCCritical(lcQA).noquote()
            << QStringLiteral("Auto-judge failed: %1").arg(result.error().description());
    }
    setQARequestInFlight(false);
}

// ---- The shared stream consumer

QCoro::Task<Expected<void, QAClientError>> SolveFlows::consumeSolveStream(QASolveStream stream,
                                                                          CancellationToken token)
{
    const QPointer<SolveFlows> guard(this);
    QAState* const state = m_state;

    const QUuid id = state->startEntry(kAnsweringTitle);
    QElapsedTimer started;
    started.start();
    qint64 deltas = 0;

    while (true) {
        std::optional<Expected<QASolveStreamEvent, QAClientError>> item = co_await stream.next(token);
        if (!guard) {
            // Our owner is gone and the answer state with it.
            co_return unexpected(cancelledError());
        }
        if (!item) {
            if (!token.isCancelled()) {
                break;
            }
            // Cancelled: the answer stays as far as it got. An entry already swept away by a new
            // recording is not touched, so the new recording does not start out "failed".
            const QAClientError error = cancelledError();
            if (state->entryModel()->indexOf(id) >= 0) {
                state->markFailed(id, error.description());
            }
            co_return unexpected(error);
        }

        if (!item->hasValue()) {
            const QAClientError error = item->error();
            state->markFailed(id, error.description());
            co_return unexpected(error);
        }

        const QASolveStreamEvent& event = item->value();
        switch (event.kind) {
        case QASolveStreamEvent::Kind::question:
            state->updateQuestion(id, event.question.title, event.question.body);
            qCInfo(lcQA).noquote() << QStringLiteral("question received %1ms title_len=%2")
                                          .arg(number(started.elapsed()),
                                               number(characterCount(event.question.title)));
            logPrivateText(QStringLiteral("title"), event.question.title);
            break;
        case QASolveStreamEvent::Kind::answerDelta:
            state->appendDelta(id, event.delta);
            ++deltas;
            break;
        case QASolveStreamEvent::Kind::done: {
            const QASolveResponse& response = event.response;
            state->updateQuestion(id, response.question.title, response.question.body);
            state->finalizeAnswer(id, response.answerMarkdown);
            qCInfo(lcQA).noquote()
                << QStringLiteral("done %1ms title_len=%2 deltas=%3 answer_len=%4 tokens_in=%5 tokens_out=%6 "
                                  "latency=%7ms model=%8")
                       .arg(number(started.elapsed()), number(characterCount(response.question.title)),
                            number(deltas), number(characterCount(response.answerMarkdown)),
                            number(response.usage.inputTokens), number(response.usage.outputTokens),
                            number(response.usage.latencyMs), response.model);
            break;
        }
        }
    }

    state->completeEntry(id);
    co_return Expected<void, QAClientError>();
}

} // namespace velnor
