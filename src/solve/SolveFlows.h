// The three ways an answer is produced: the manual solve from the recent transcript, the screenshot
// solve, and auto-solve, which asks the relay whether the transcript holds a question once the other
// party falls quiet after a line, and every 20 seconds besides. They share one consumer of answer
// streams and run one at a time. Main thread only.
#pragma once

#include "core/Cancellation.h"
#include "core/Expected.h"
#include "core/TaskHandle.h"
#include "qa/QAClient.h"
#include "qa/ScreenshotCaptureError.h"
#include "speechtypes/TranscriptMessage.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

namespace velnor {

class ASRRuntimeConfigStore;
class QAState;

// What the flows read from the sign-in, the session and the transcript, each at the moment it
// is needed.
struct SolveFlowsReaders {
    // True exactly when the user is signed in.
    std::function<bool()> isSignedIn;
    // True while a listening session is open: recording or paused.
    std::function<bool()> isSessionOpen;
    // The backend session's identifier, when there is one.
    std::function<std::optional<QString>()> sessionId;
    // The text of every transcript line, oldest first, lines still being revised included.
    std::function<QStringList()> transcriptLines;
};

// How often the auto-judge loop asks, and how soon a question of the other party is judged.
struct SolveFlowsOptions {
    // Pause before the first judge and between the end of one judge (and its answer) and the next.
    std::chrono::milliseconds judgeInterval = std::chrono::seconds(20);
    // Quiet after a final line of the other party (no newer partial line of theirs) before that line
    // is judged: long enough for the recogniser to start the next line of a speaker who goes on.
    std::chrono::milliseconds questionQuietGap = std::chrono::milliseconds(700);
    // The least time between the starts of two judges the other party's lines ask for.
    std::chrono::milliseconds minJudgeSpacing = std::chrono::seconds(4);
};

class SolveFlows : public QObject {
    Q_OBJECT
    // True from the moment a solve (manual, screenshot or automatic) passes its checks until it ends.
    Q_PROPERTY(bool qaRequestInFlight READ qaRequestInFlight NOTIFY qaRequestInFlightChanged FINAL)

public:
    using Readers = SolveFlowsReaders;
    using Options = SolveFlowsOptions;

    // Takes a PNG of the screen no larger than maxBytes. The function object is kept for the life
    // of the flows; a coroutine it returns must not use the function's captures after the flows
    // are gone.
    using ScreenshotFunction =
        std::function<QCoro::Task<Expected<QByteArray, ScreenshotCaptureError>>(qint64 maxBytes)>;

    static constexpr int kContextLineCount = 20;
    static constexpr qint64 kScreenshotMaxBytes = 2'000'000;
    static constexpr int kPreviewLength = 100;
    // The language the relay answers in; it does not follow the meeting language.
    static inline const QString kLocale = QStringLiteral("zh-CN");
    static inline const QString kAnsweringTitle = QStringLiteral("Answering...");

    // client, state and config must outlive the flows (their owner holds all of them).
    SolveFlows(QAClient* client, QAState* state, ASRRuntimeConfigStore* config, Readers readers,
               ScreenshotFunction screenshot = defaultScreenshot(), Options options = {},
               QObject* parent = nullptr);
    ~SolveFlows() override;

    static ScreenshotFunction defaultScreenshot();

    // The last 20 lines joined by line feeds, without decoration.
    static QString transcriptContext(const QStringList& lines);
    // Whether a context holds nothing but white space.
    static bool isBlankContext(const QString& context);

    bool qaRequestInFlight() const { return m_qaRequestInFlight; }

    // Signed in, a session open, no solve running, and a session identifier known.
    bool canStartSolve() const;
    // The context of the current transcript.
    QString transcriptContext() const;

    // Answers the recent transcript. Does nothing while a solve cannot start.
    Q_INVOKABLE void solveFromTranscript();
    // Answers from a picture of the screen. Does nothing while a solve cannot start.
    Q_INVOKABLE void solveFromScreenshot();

    // Cancels the auto-judge loop, with the judge or answer it is waiting for, and starts a new one.
    void restartAutoJudge();
    // Cancels the auto-judge loop, with the judge or answer it is waiting for.
    void cancelAutoJudge();
    bool isAutoJudgeRunning() const { return m_autoJudgeTask && !m_autoJudgeTask->isFinished(); }

    // A transcript line was revised or closed. While the loop runs, a final line of the other party
    // followed by quiet (no newer partial line of theirs within the quiet gap) is judged at once, no
    // sooner than the least spacing after the last judge. The user's own lines never ask for a judge.
    void noteTranscriptResult(velnor::TranscriptSource source, bool isFinal);

    // Builds one new entry of the answer state from a solve stream. Ends with the stream's error,
    // after marking the entry failed; cancelling token ends it the same way, with the network's
    // cancellation text.
    QCoro::Task<Expected<void, QAClientError>> consumeSolveStream(QASolveStream stream,
                                                                  CancellationToken token = {});

Q_SIGNALS:
    void qaRequestInFlightChanged();

private:
    void setQARequestInFlight(bool inFlight);
    // Ends a hotkey's solve: logs done, or marks the answer state failed and logs failure + the reason.
    void finishSolve(const Expected<void, QAClientError>& result, const QString& done,
                     const QString& failure);
    QString codeLanguage() const;
    QStringList existingTitles() const;

    QCoro::Task<> runManualSolve(QString sessionId, QString context);
    QCoro::Task<> runScreenshotSolve(QString sessionId);
    QCoro::Task<> autoJudgeTick(CancellationToken token);
    // The other party fell quiet after a line: judges now, or once the least spacing has passed.
    void judgeAfterQuiet();

    QPointer<QAClient> m_client;
    QPointer<QAState> m_state;
    QPointer<ASRRuntimeConfigStore> m_config;
    Readers m_readers;
    ScreenshotFunction m_screenshot;
    Options m_options;

    bool m_qaRequestInFlight = false;
    std::optional<TaskHandle> m_autoJudgeTask;
    // The judge asked for by the other party's quiet, and the wait for that quiet.
    std::optional<TaskHandle> m_questionJudgeTask;
    QTimer m_quietTimer;
    // A judge is waiting for the relay's answer: at most one at a time.
    bool m_judging = false;
    // When the last judge started, and the context it judged: an unchanged transcript is not judged again.
    std::optional<std::chrono::steady_clock::time_point> m_lastJudgeStart;
    QString m_lastJudgedContext;
    // Cancelled when the flows go: ends the solves they started.
    CancellationSource m_lifetime;
};

} // namespace velnor
