/*
 * Drives a listening session through the idle, starting, running and failed states. start() runs
 * parallelStart, which first waits for any earlier teardown. It then launches audio capture, or
 * adopts a pre-warmed one, alongside one ASRClient connection per enabled source. Once all of
 * these succeed, startLoops forwards chunks and two event tasks feed handleEvent, which updates
 * the TranscriptModel and the state. stop() increments m_generation and returns to idle at once,
 * leaving the closing to a chained background teardown that later starts await through m_teardown.
 * Every coroutine holds a QPointer guard and rechecks it after each await, because the service may
 * be destroyed in the meantime.
 */
#include "speech/STTService.h"

#include "core/LogCategories.h"

#include <utility>

namespace velnor {
namespace {

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

const QString kMissingToken = QStringLiteral("Missing STT auth token. Set STT_AUTH_TOKEN or login first.");

} // namespace

STTService::STTService(STTConfig baseConfig, ASRRuntimeConfigStore* runtimeConfigStore,
                       SessionTokenProvider sessionToken, QObject* parent)
    : QObject(parent)
    , m_transcripts(new TranscriptModel(this))
    , m_baseConfig(std::move(baseConfig))
    , m_runtimeConfigStore(runtimeConfigStore)
    , m_sessionToken(std::move(sessionToken))
    , m_audioManager(new AudioCaptureManager(this))
    , m_micASR(new ASRClient(this))
    , m_speakerASR(new ASRClient(this))
{
    // The signal is only relayed: the state does not change when capture becomes unavailable.
    connect(m_audioManager, &AudioCaptureManager::noSourceCapturing, this, &STTService::captureUnavailable);
}

STTService::~STTService()
{
    // The forwarding and event tasks are dropped first, so no loop touches the clients or the
    // model during destruction.
    cancelTasks();
    m_preWarm.reset();
    // The clients are closed directly because a launched teardown checks its QPointer and would
    // skip these closes once the service is gone.
    m_micASR->close();
    m_speakerASR->close();
}

QString STTService::resolveToken() const
{
    const QString sessionToken = m_sessionToken ? m_sessionToken() : QString();
    // A non-empty session token wins over the configured token; when neither exists the result is
    // empty, and start() then fails with invalidConfig.
    return !sessionToken.isEmpty() ? sessionToken : m_baseConfig.authToken;
}

STTConfig STTService::effectiveConfig() const
{
    // Without a runtime store (null, or already destroyed, since it is held by a QPointer) the
    // default runtime config is used.
    const ASRRuntimeConfig runtime =
        m_runtimeConfigStore ? m_runtimeConfigStore->runtimeConfig() : ASRRuntimeConfig();
    return m_baseConfig.effective(runtime, m_sessionToken ? m_sessionToken() : QString());
}

void STTService::setState(STTState state)
{
    // A repeated state emits nothing, so listeners see stateChanged only on a real change.
    if (m_state == state) {
        return;
    }
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void STTService::setForwardingPaused(bool paused)
{
    if (m_isAudioForwardingPaused == paused) {
        return;
    }
    m_isAudioForwardingPaused = paused;
    Q_EMIT audioForwardingPausedChanged();
}

ASRClient* STTService::client(TranscriptSource source) const
{
    // Any source other than speaker routes to the mic client.
    return source == TranscriptSource::speaker ? m_speakerASR : m_micASR;
}

QCoro::Task<> STTService::teardownFinished()
{
    // A stop's teardown closes the clients and stops the capture; nothing may start before it is done.
    // The service may be destroyed while this waits (the teardown goes on without it).
    QPointer<STTService> guard(this);
    // This loops because the awaited shot can be superseded: a teardown launched during the wait
    // replaces m_teardown, and the next pass waits for that newer one. The copy keeps the current
    // wait valid across that replacement.
    while (guard && m_teardown && !m_teardown->isSet()) {
        const OneShot<bool> teardown = *m_teardown;
        co_await teardown.wait();
    }
}

// ---- pre-warm

void STTService::preWarm()
{
    // Outside idle, with no token, or while a pre-warm already exists, this does nothing, so at
    // most one pre-warm is pending.
    if (!m_state.is(STTState::Kind::idle) || m_preWarm || resolveToken().isEmpty()) {
        return;
    }
    const STTConfig config = effectiveConfig();
    qCDebug(lcSTTService) << "Pre-warming audio capture...";
    OneShot<AudioStartResult> result;
    auto task = TaskHandle::start(
        [this, guard = QPointer(this), config, result](CancellationToken token) -> QCoro::Task<> {
            // Waiting for a running teardown keeps an earlier stop from stopping this fresh
            // capture; the result shot is shared with m_preWarm, where parallelStart reads it.
            co_await teardownFinished();
            if (!guard || token.isCancelled()) {
                co_return;
            }
            auto started = co_await m_audioManager->start(config);
            result.set(std::make_shared<Expected<AsyncStream<AudioChunk>, STTError>>(std::move(started)));
        });
    m_preWarm.emplace(PreWarm{std::move(task), result});
}

void STTService::cancelPreWarm()
{
    if (!m_preWarm) {
        return;
    }
    qCDebug(lcSTTService) << "Cancelling pre-warmed audio capture";
    // A capture already started by the pre-warm is stopped by the teardown launched next; the
    // clients are left open.
    m_preWarm.reset();
    launchTeardown(false);
}

void STTService::launchTeardown(bool closeClients)
{
    // Each teardown runs after the one before it, and what starts next waits for the last.
    std::optional<OneShot<bool>> previous = m_teardown;
    // m_teardown is replaced before the coroutine runs, so a teardownFinished() called meanwhile
    // waits for this teardown and, through the chain, for earlier ones.
    OneShot<bool> done;
    m_teardown = done;
    // The coroutine holds a QPointer rather than this; even when the service is gone it still sets
    // done, so waiters are released.
    [](QPointer<STTService> self, std::optional<OneShot<bool>> previous, OneShot<bool> done,
       bool closeClients) -> QCoro::Task<> {
        if (previous) {
            co_await previous->wait();
        }
        if (self) {
            co_await self->m_audioManager->stop();
        }
        // The clients are closed after audio has stopped, and only when closeClients is set;
        // cancelPreWarm tears down capture alone.
        if (self && closeClients) {
            self->m_micASR->close();
            self->m_speakerASR->close();
        }
        done.set(true);
    }(this, previous, done, closeClients);
}

// ---- start

QCoro::Task<Expected<void, STTError>> STTService::start(QString sessionId)
{
    // Any state but idle, failed included, returns success without acting; a failed session needs
    // stop() before the next start.
    if (!m_state.is(STTState::Kind::idle)) {
        qCCritical(lcSTTService).noquote()
            << QStringLiteral("start() called but state=%1, ignoring").arg(m_state.name());
        co_return {};
    }

    // The state becomes starting before any await, so a second start() called meanwhile is
    // ignored; leftovers of the previous session are cleared.
    setState(STTState::starting());
    m_relayEndWhileStarting.reset();
    m_serverDisconnectPending = false;
    m_transcripts->clear();
    setForwardingPaused(false);
    // The generation is captured so that a stop() during the awaits below, which increments
    // m_generation, can be detected.
    const quint64 generation = m_generation;

    if (resolveToken().isEmpty()) {
        const STTError error = STTError::invalidConfig(kMissingToken);
        setState(STTState::failed(error));
        // A missing token fails before any connection is attempted; the state is failed, so stop()
        // must come before the next start.
        co_return unexpected(error);
    }

    const STTConfig config = effectiveConfig();
    qCInfo(lcSTTService).noquote() << QString::asprintf(
        "Starting STT (session_id=%s, mic=%s, speaker=%s, model=%s, source=%s, target=%s, translation=%s, "
        "debugAudio=%s)",
        qUtf8Printable(sessionId), boolText(config.enableMic), boolText(config.enableSpeaker),
        qUtf8Printable(config.providerModel), qUtf8Printable(config.sourceLanguage),
        qUtf8Printable(config.targetLanguage), boolText(config.translationEnabled),
        boolText(config.debugAudio));

    QPointer<STTService> guard(this);
    auto started = co_await parallelStart(config, sessionId, generation);
    // With the service gone nothing may be touched, so the result is returned as it is.
    if (!guard) {
        co_return started;
    }

    if (started) {
        if (generation != m_generation) {
            // A stop came while connecting; its teardown closes what was opened.
            co_return unexpected(STTError::disconnected());
        }
        setState(STTState::running());
        qCInfo(lcSTTService) << "STT started successfully";
        // The relay may have ended a connection between its "ready" and this point: the session it
        // belongs to is over, as when that happens later.
        if (auto ended = std::exchange(m_relayEndWhileStarting, std::nullopt)) {
            // The start still returns success, but the state goes straight to failed, and the
            // owner is told through the callback, or later when one is set.
            setState(STTState::failed(*ended));
            fireServerDisconnect();
        }
        co_return {};
    }

    // A start that a stop overtook leaves everything to that stop's teardown: a newer start may already
    // be using the clients.
    if (generation != m_generation) {
        qCCritical(lcSTTService).noquote()
            << QStringLiteral("STT start failed: %1").arg(started.error().description());
        co_return started;
    }
    // Only a start that no stop overtook cleans up: it drops the tasks, stops capture and closes
    // both clients before reporting failed.
    co_await cleanUpAfterFailedStart();
    if (!guard) {
        co_return started;
    }
    qCCritical(lcSTTService).noquote()
        << QStringLiteral("STT start failed: %1").arg(started.error().description());
    setState(STTState::failed(started.error()));
    co_return started;
}

namespace {

// Connects one client; the first child that fails records its error and cancels the other.
QCoro::Task<> connectChild(ASRClient* client, STTConfig config, QString sessionId, CancellationToken token,
                           OneShot<STTError> firstFailure, CancellationSource* group, TranscriptSource source)
{
    const bool mic = source == TranscriptSource::mic;
    qCDebug(lcSTTService).noquote() << (mic ? QStringLiteral("Connecting mic ASR...")
                                            : QStringLiteral("Connecting speaker ASR..."));
    // No stats are passed here; parallelStart attaches the capture's counters once capture
    // succeeds. The group token lets a sibling's failure cancel this open.
    auto connected = co_await client->open(std::move(config), nullptr, std::move(sessionId), token);
    if (!connected) {
        firstFailure.set(connected.error());
        // Cancelling the group makes the other child's open fail promptly instead of waiting up to
        // kReadyTimeout.
        group->cancel();
        co_return;
    }
    qCDebug(lcSTTService).noquote() << (mic ? QStringLiteral("Mic ASR connected")
                                            : QStringLiteral("Speaker ASR connected"));
}

} // namespace

QCoro::Task<Expected<void, STTError>> STTService::parallelStart(STTConfig config, QString sessionId,
                                                                quint64 generation)
{
    QPointer<STTService> guard(this);
    // A start right after stop() waits here until that stop's teardown has stopped capture and
    // closed the clients, so it never uses them mid-close.
    co_await teardownFinished();
    if (!guard) {
        co_return unexpected(STTError::disconnected());
    }
    // A stop during that wait makes this start stale, and it returns before touching anything.
    if (generation != m_generation) {
        co_return unexpected(STTError::disconnected());
    }

    qCDebug(lcSTTService) << "Starting audio capture and ASR connections in parallel...";
    std::optional<PreWarm> preWarmed = std::move(m_preWarm);
    // Moving out of an optional leaves it engaged, so this reset is what empties m_preWarm.
    m_preWarm.reset();

    // The event streams are taken before connecting, so nothing the relay says after "ready" is lost.
    std::optional<AsyncStream<ASREvent>> micEvents;
    std::optional<AsyncStream<ASREvent>> speakerEvents;
    if (config.enableMic) {
        micEvents.emplace(m_micASR->events());
    }
    if (config.enableSpeaker) {
        speakerEvents.emplace(m_speakerASR->events());
    }

    // The audio branch and the connection group run side by side.
    CancellationSource audioCancel;
    OneShot<AudioStartResult> audioResult;
    auto audioBranch = [](STTService* self, std::optional<PreWarm> preWarmed, STTConfig config,
                          CancellationToken token, OneShot<AudioStartResult> out) -> QCoro::Task<> {
        // A pre-warmed capture is awaited with the cancel token; when the wait yields nothing, the
        // branch reports a captureError "Cancelled" instead. Without a pre-warm, capture starts
        // now.
        if (preWarmed) {
            qCDebug(lcSTTService) << "Using pre-warmed audio stream";
            auto result = co_await preWarmed->result.wait(token);
            out.set(result ? *result
                           : std::make_shared<Expected<AsyncStream<AudioChunk>, STTError>>(
                                 unexpected(STTError::captureError(QStringLiteral("Cancelled")))));
            co_return;
        }
        auto started = co_await self->m_audioManager->start(std::move(config));
        out.set(std::make_shared<Expected<AsyncStream<AudioChunk>, STTError>>(std::move(started)));
    }(this, std::move(preWarmed), config, audioCancel.token(), audioResult);

    CancellationSource group;
    OneShot<STTError> firstFailure;
    std::optional<QCoro::Task<>> micChild;
    std::optional<QCoro::Task<>> speakerChild;
    // A disabled source gets no child and no event stream.
    if (config.enableMic) {
        micChild.emplace(connectChild(m_micASR, config, sessionId, group.token(), firstFailure, &group,
                                      TranscriptSource::mic));
    }
    if (config.enableSpeaker) {
        speakerChild.emplace(connectChild(m_speakerASR, config, sessionId, group.token(), firstFailure,
                                          &group, TranscriptSource::speaker));
    }

    // The children run side by side; awaiting them in turn resumes once both have finished,
    // whether they succeeded or failed.
    if (micChild) {
        co_await *micChild;
    }
    if (speakerChild) {
        co_await *speakerChild;
    }
    if (!guard) {
        co_return unexpected(STTError::disconnected());
    }
    // One failure is enough: both clients are closed, even one that connected, and the capture is
    // cancelled and awaited so its result cannot arrive later.
    if (auto failure = firstFailure.value()) {
        qCCritical(lcSTTService).noquote()
            << QStringLiteral("ASR parallel connect failed: %1 — disconnecting all")
                   .arg(failure->description());
        m_micASR->close();
        m_speakerASR->close();
        audioCancel.cancel();
        co_await audioBranch;
        co_return unexpected(*failure);
    }

    co_await audioBranch;
    if (!guard) {
        co_return unexpected(STTError::disconnected());
    }
    // Both paths of the audio branch set audioResult before returning, so it holds a value here.
    AudioStartResult audio = *audioResult.value();
    // A capture failure closes the connections; the capture itself is left to the caller's
    // clean-up.
    if (!*audio) {
        qCCritical(lcSTTService).noquote() << QStringLiteral("Audio capture failed: %1 — disconnecting ASR")
                                                  .arg(audio->error().description());
        m_micASR->close();
        m_speakerASR->close();
        co_return unexpected(audio->error());
    }
    // This is checked again because a stop may have come during the audio await; that stop's
    // teardown closes everything.
    if (generation != m_generation) {
        co_return unexpected(STTError::disconnected());
    }

    qCDebug(lcSTTService) << "All ASR connections ready, audio capture launched";
    // Both clients share the capture's counters, which are attached only now that the capture
    // exists.
    const auto stats = m_audioManager->debugStats();
    if (config.enableMic) {
        m_micASR->setDebugStats(stats);
    }
    if (config.enableSpeaker) {
        m_speakerASR->setDebugStats(stats);
    }

    // Forwarding begins before the event tasks exist; the streams taken earlier hold whatever the
    // relay sent after "ready".
    startLoops(std::move(*audio).value(), config);
    if (micEvents) {
        m_micEventTask = TaskHandle::start(
            [this, guard, events = std::move(*micEvents)](CancellationToken token) mutable -> QCoro::Task<> {
                // The loop ends when the stream finishes, which close() causes, or when the task
                // is cancelled.
                while (auto event = co_await events.next(token)) {
                    if (!guard) {
                        co_return;
                    }
                    handleEvent(*event, TranscriptSource::mic);
                }
            });
    }
    if (speakerEvents) {
        m_speakerEventTask = TaskHandle::start([this, guard, events = std::move(*speakerEvents)](
                                                   CancellationToken token) mutable -> QCoro::Task<> {
            while (auto event = co_await events.next(token)) {
                if (!guard) {
                    co_return;
                }
                handleEvent(*event, TranscriptSource::speaker);
            }
        });
    }
    co_return {};
}

void STTService::startLoops(AsyncStream<AudioChunk> chunks, const STTConfig& config)
{
    Q_UNUSED(config);
    m_audioTask = TaskHandle::start([this, guard = QPointer(this), chunks = std::move(chunks)](
                                        CancellationToken token) mutable -> QCoro::Task<> {
        std::int64_t micCount = 0;
        std::int64_t speakerCount = 0;
        // A connection that has gone fails every send that follows: its first failure says enough.
        bool micSendFailed = false;
        bool speakerSendFailed = false;
        // Chunks of both sources arrive in one stream, and each goes to its own source's client.
        // Each send is awaited before the next chunk is taken, so chunks keep their order.
        while (auto chunk = co_await chunks.next(token)) {
            if (!guard) {
                co_return;
            }
            // Paused audio is dropped, not buffered.
            if (m_isAudioForwardingPaused) {
                continue;
            }
            const auto sent = co_await client(chunk->source)->sendChunk(chunk->data, chunk->source);
            if (!guard) {
                co_return;
            }
            // A failed send is logged once per source and the loop goes on, so the other source
            // keeps forwarding.
            if (!sent) {
                bool& failedBefore =
                    chunk->source == TranscriptSource::speaker ? speakerSendFailed : micSendFailed;
                if (!std::exchange(failedBefore, true)) {
                    qCCritical(lcSTTService).noquote()
                        << QStringLiteral("Send error: %1").arg(sent.error().description());
                }
                continue;
            }
            std::int64_t& count = chunk->source == TranscriptSource::speaker ? speakerCount : micCount;
            // This is true only for the first forwarded chunk of each source; paused and failed
            // chunks are not counted.
            if (count++ == 0) {
                qCDebug(lcSTTService).noquote() << (chunk->source == TranscriptSource::speaker
                                                        ? QStringLiteral("First speaker chunk forwarded")
                                                        : QStringLiteral("First mic chunk forwarded"));
            }
        }
        qCDebug(lcSTTService).noquote()
            << QString::asprintf("Audio forwarding ended (mic=%lld, speaker=%lld)",
                                 static_cast<long long>(micCount), static_cast<long long>(speakerCount));
    });
}

QCoro::Task<> STTService::cleanUpAfterFailedStart()
{
    QPointer<STTService> guard(this);
    setForwardingPaused(false);
    m_preWarm.reset();
    cancelTasks();
    // Capture is stopped with an await, so the clients are closed only afterwards, and only if the
    // service survived.
    co_await m_audioManager->stop();
    if (!guard) {
        co_return;
    }
    m_micASR->close();
    m_speakerASR->close();
}

void STTService::cancelTasks()
{
    // Emptying the optionals ends the service's hold on the forwarding and event tasks; optionals
    // that are already empty stay as they are.
    m_audioTask.reset();
    m_micEventTask.reset();
    m_speakerEventTask.reset();
}

// ---- events and the transcript

void STTService::handleEvent(const ASREvent& event, TranscriptSource source)
{
    switch (event.kind) {
    case ASREvent::Kind::partial:
        m_transcripts->applyResult(event.text, source, false);
        break;
    case ASREvent::Kind::final:
        m_transcripts->applyResult(event.text, source, true);
        break;
    case ASREvent::Kind::error: {
        qCCritical(lcSTTService).noquote()
            << QStringLiteral("ASR error (%1): %2").arg(toString(source), event.error.description());
        // During starting an error is only recorded, the first one winning, because start()
        // applies it once it sets running; setting failed now would be overwritten by running.
        if (m_state.is(STTState::Kind::starting)) {
            if (!m_relayEndWhileStarting) {
                m_relayEndWhileStarting = event.error;
            }
            break;
        }
        // The state becomes failed whatever it was, but only a running session notifies the owner,
        // so an error after the first one does not call again.
        const bool wasRunning = m_state.is(STTState::Kind::running);
        setState(STTState::failed(event.error));
        if (wasRunning) {
            fireServerDisconnect();
        }
        break;
    }
    case ASREvent::Kind::ready:
        qCInfo(lcSTTService).noquote() << QStringLiteral("ASR ready (%1)").arg(toString(source));
        break;
    case ASREvent::Kind::disconnected:
        // A disconnect in any other state, such as after an error already failed the session,
        // changes nothing.
        if (m_state.is(STTState::Kind::starting)) {
            qCCritical(lcSTTService).noquote()
                << QStringLiteral("ASR disconnected (%1)").arg(toString(source));
            if (!m_relayEndWhileStarting) {
                m_relayEndWhileStarting = STTError::disconnected();
            }
        } else if (m_state.is(STTState::Kind::running)) {
            qCCritical(lcSTTService).noquote()
                << QStringLiteral("ASR disconnected (%1)").arg(toString(source));
            setState(STTState::failed(STTError::disconnected()));
            fireServerDisconnect();
        }
        break;
    }
}

void STTService::fireServerDisconnect()
{
    // The callback is taken and cleared before it is called, so it fires at most once and may set
    // a new callback from inside without that one being cleared afterwards.
    auto callback = std::move(m_onServerDisconnect);
    m_onServerDisconnect = nullptr;
    if (callback) {
        callback();
    } else {
        // With no callback, the end is remembered and reported by the next setOnServerDisconnect.
        m_serverDisconnectPending = true;
    }
}

void STTService::setOnServerDisconnect(std::function<void()> callback)
{
    m_onServerDisconnect = std::move(callback);
    // A pending end is delivered at once to the new callback, which that delivery then consumes.
    if (std::exchange(m_serverDisconnectPending, false)) {
        fireServerDisconnect();
    }
}

void STTService::clearOnServerDisconnect()
{
    // This also drops a pending end, so a later callback is not told about it.
    m_onServerDisconnect = nullptr;
    m_serverDisconnectPending = false;
}

// ---- pause, resume, stop

void STTService::pauseForwarding()
{
    qCInfo(lcSTTService) << "Pausing audio forwarding to ASR clients...";
    setForwardingPaused(true);
}

void STTService::resumeForwarding()
{
    qCInfo(lcSTTService) << "Resuming audio forwarding to ASR clients...";
    setForwardingPaused(false);
}

void STTService::stop()
{
    // Only idle is a no-op; a stop() from starting, running or failed returns to idle.
    if (m_state.is(STTState::Kind::idle)) {
        return;
    }
    qCInfo(lcSTTService) << "Stopping STT...";
    // Incrementing the generation marks every start in flight as overtaken; each sees this after
    // its next await and leaves the closing to this stop.
    ++m_generation;
    m_relayEndWhileStarting.reset();
    m_serverDisconnectPending = false;
    setForwardingPaused(false);
    m_preWarm.reset();
    cancelTasks();

    // The teardown runs in the background after any earlier one. The state is idle before it
    // finishes, and the next start waits for it through teardownFinished().
    launchTeardown(true);

    setState(STTState::idle());
    qCInfo(lcSTTService) << "STT stopped";
}

} // namespace velnor
