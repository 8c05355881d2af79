/*
 * Runs the microphone and speaker captures for one run and merges their chunks into one stream.
 * start launches one task per enabled source; each task starts its capture and hands the result to
 * pump, which pushes every buffer through its own writer into the shared merged stream.
 * reportSourceFailure counts sources that failed to begin and emits noSourceCapturing once per run
 * when none are left. stop cancels the tasks, stops both captures and waits for the tasks before
 * closing statistics and the debugger. The run counter lets a task or a resumed start recognise a
 * run that already ended.
 */
#include "audio/AudioCaptureManager.h"

#include "core/LogCategories.h"

#include <QPointer>

namespace velnor {

namespace {

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

AudioCaptureManager::AudioCaptureManager(QObject* parent)
    : QObject(parent)
    , m_micCapture(new MicCapture(this))
    , m_speakerCapture(new SpeakerCapture(this))
{}

AudioCaptureManager::~AudioCaptureManager() = default;

QCoro::Task<Expected<AsyncStream<AudioChunk>, STTError>> AudioCaptureManager::start(STTConfig config)
{
    // The flag is set before the first wait, so a start that overlaps this one's debugger wait is
    // refused too.
    if (m_isRunning) {
        co_return unexpected(STTError::captureError(QStringLiteral("Already running")));
    }
    // Detects the manager being destroyed while this coroutine waits.
    QPointer<AudioCaptureManager> self(this);
    m_isRunning = true;
    // A run id: if a stop ends run 4 and a new start bumps the counter to 5 while this one waits,
    // the check after the wait sees the mismatch.
    const quint64 run = ++m_run;

    // Fresh statistics for each run; the loops and the speech side share them.
    m_debugStats = std::make_shared<STTDebugStats>(config.debugLogIntervalSec);

    if (config.debugAudio) {
        auto debugger = std::make_shared<AudioDebugger>();
        m_audioDebugger = debugger;
        const auto started = co_await debugger->start();
        if (started) {
            qCInfo(lcAudioCaptureManager) << "Audio debugger started";
        } else {
            qCCritical(lcAudioCaptureManager).noquote()
                << QStringLiteral("Failed to start audio debugger: %1").arg(started.error());
        }
        // Whether the manager was destroyed, stopped, or replaced by a newer run while the
        // debugger started.
        if (!self || m_run != run || !m_isRunning) {
            co_return AsyncStream<AudioChunk>(); // stopped meanwhile: a stream that never yields
        }
    }

    // With mic only, sources is 1, so the mic's single start failure brings m_sourcesLeft to 0 and
    // emits.
    const int sources = (config.enableMic ? 1 : 0) + (config.enableSpeaker ? 1 : 0);
    m_sourcesLeft = sources;
    m_failures.clear();
    m_toldNoSource = false;
    qCInfo(lcAudioCaptureManager).noquote() << QString::asprintf(
        "Audio capture starting (mic=%s, speaker=%s, debugAudio=%s)", boolText(config.enableMic),
        boolText(config.enableSpeaker), boolText(config.debugAudio));
    AsyncStream<AudioChunk> merged;
    if (config.enableMic) {
        m_micTask = launchMicLoop(config, merged.writer());
    } else {
        qCInfo(lcAudioCaptureManager) << "Mic capture disabled by config";
    }
    if (config.enableSpeaker) {
        m_speakerTask = launchSpeakerLoop(config, merged.writer());
    } else {
        qCInfo(lcAudioCaptureManager) << "Speaker capture disabled by config";
    }
    // An empty reason leaves m_sourcesLeft at 0 and the failure list empty, so the message says
    // both sources are turned off.
    if (sources == 0) {
        reportSourceFailure(run, QString());
    }
    co_return std::move(merged);
}

void AudioCaptureManager::reportSourceFailure(quint64 run, const QString& reason)
{
    // Ignores reports from an older run, after a stop, or once the message was already emitted
    // this run.
    if (run != m_run || !m_isRunning || m_toldNoSource) {
        return;
    }
    // Only start passes an empty reason, for the case of no enabled source.
    if (!reason.isEmpty()) {
        m_failures << reason;
        --m_sourcesLeft;
    }
    // With both sources enabled, the first failure leaves 1 and returns here, and the second
    // reaches 0 and emits both reasons joined by "; ".
    if (m_sourcesLeft > 0) {
        return;
    }
    const QString message =
        m_failures.isEmpty()
            ? QStringLiteral(
                  "Nothing is captured: the microphone and the computer's audio are both turned off "
                  "(STT_ENABLE_MIC, STT_ENABLE_SPEAKER).")
            : QStringLiteral("Nothing is captured: %1.").arg(m_failures.join(QStringLiteral("; ")));
    m_toldNoSource = true;
    qCCritical(lcAudioCaptureManager).noquote() << message;
    Q_EMIT noSourceCapturing(message);
}

QCoro::Task<> AudioCaptureManager::stop()
{
    if (!m_isRunning) {
        co_return;
    }
    QPointer<AudioCaptureManager> self(this);
    // A second caller waits for the stop already under way instead of repeating it.
    if (m_stopping) {
        const OneShot<bool> ongoing = *m_stopping;
        co_await ongoing.wait();
        co_return;
    }
    const OneShot<bool> done;
    m_stopping = done;

    // Cancelling first wakes each loop at its current wait so it can end.
    if (m_micTask) {
        m_micTask->cancel();
    }
    if (m_speakerTask) {
        m_speakerTask->cancel();
    }
    // After each wait the manager may be gone; every early return still sets done so any caller
    // waiting on m_stopping resumes.
    co_await m_micCapture->stop();
    if (!self) {
        done.set(true);
        co_return;
    }
    co_await m_speakerCapture->stop();
    if (!self) {
        done.set(true);
        co_return;
    }
    // The loops end at their next wait; let them hand over what they hold first.
    for (std::optional<TaskHandle>* task : {&m_micTask, &m_speakerTask}) {
        if (*task) {
            co_await (*task)->finished();
            if (!self) {
                done.set(true);
                co_return;
            }
        }
    }
    if (m_debugStats) {
        m_debugStats->logFinal(QStringLiteral("Final"));
    }
    if (auto debugger = m_audioDebugger) {
        co_await debugger->stop();
        if (!self) {
            done.set(true);
            co_return;
        }
    }
    // State is cleared only after all waits, so a start attempted during the stop is still refused
    // as already running.
    m_micTask.reset();
    m_speakerTask.reset();
    m_audioDebugger.reset();
    m_debugStats.reset();
    m_isRunning = false;
    m_stopping.reset();
    done.set(true);
    qCInfo(lcAudioCaptureManager) << "Audio capture stopped";
}

// Fixed per-source data for pump: the chunk source, the log prefix, the failure text with the
// capture error as %1, and the debug stage for the resampled audio.
struct AudioCaptureManager::Source {
    TranscriptSource source;
    const char* name;    // starts its log lines
    const char* failure; // why the run lost it, with the capture's error as %1
    AudioDebugStage stage;

    static const Source mic;
    static const Source speaker;
};

const AudioCaptureManager::Source AudioCaptureManager::Source::mic{
    TranscriptSource::mic, "Mic", "the microphone failed (%1)", AudioDebugStage::micResampled};
const AudioCaptureManager::Source AudioCaptureManager::Source::speaker{TranscriptSource::speaker, "Speaker",
                                                                       "the computer's audio failed (%1)",
                                                                       AudioDebugStage::speakerResampled};

TaskHandle AudioCaptureManager::launchMicLoop(const STTConfig& config, AsyncStream<AudioChunk>::Writer writer)
{
    // The task holds a QPointer to the capture and copies of the config, run id, writer and shared
    // debugger and statistics; the shared pointers keep those alive for the loop even after stop
    // resets the manager's own.
    return TaskHandle::start([mic = QPointer<MicCapture>(m_micCapture), config,
                              run = SourceRun{this, m_run, std::move(writer), m_audioDebugger, m_debugStats}](
                                 CancellationToken token) -> QCoro::Task<> {
        qCDebug(lcAudioCaptureManager) << "Starting mic capture...";
        // The capture was destroyed before the task ran.
        if (!mic) {
            co_return;
        }
        // Only the mic capture gets the echo-cancellation setting.
        auto started = co_await mic->start(config.enableAEC, run.debugger, config.debugLogIntervalSec, token);
        co_await pump(Source::mic, std::move(started), run, token);
    });
}

TaskHandle AudioCaptureManager::launchSpeakerLoop(const STTConfig& config,
                                                  AsyncStream<AudioChunk>::Writer writer)
{
    return TaskHandle::start([speaker = QPointer<SpeakerCapture>(m_speakerCapture), config,
                              run = SourceRun{this, m_run, std::move(writer), m_audioDebugger, m_debugStats}](
                                 CancellationToken token) -> QCoro::Task<> {
        qCDebug(lcAudioCaptureManager) << "Starting speaker capture...";
        if (!speaker) {
            co_return;
        }
        auto started = co_await speaker->start(run.debugger, config.debugLogIntervalSec, token);
        co_await pump(Source::speaker, std::move(started), run, token);
    });
}

QCoro::Task<> AudioCaptureManager::pump(const Source& source,
                                        Expected<AsyncStream<QByteArray>, STTError> started, SourceRun run,
                                        CancellationToken token)
{
    // A start that fails while cancelled is the stop itself, logged at debug level and not
    // reported as a failure.
    if (!started) {
        if (token.isCancelled()) {
            qCDebug(lcAudioCaptureManager) << source.name << "stream ended";
        } else {
            const QString reason = started.error().description();
            qCCritical(lcAudioCaptureManager).noquote()
                << QStringLiteral("%1 capture error: %2").arg(QLatin1String(source.name), reason);
            // The manager may be gone by now, and reportSourceFailure drops reports from an older
            // run.
            if (run.manager) {
                // The failure text takes the capture's description, e.g. "the microphone failed
                // (<description>)".
                run.manager->reportSourceFailure(run.run, QString::fromLatin1(source.failure).arg(reason));
            }
        }
        co_return;
    }
    qCDebug(lcAudioCaptureManager) << source.name << "stream obtained, starting to read chunks...";
    AsyncStream<QByteArray>& buffers = started.value();
    // The loop ends when next yields nothing: the stream ended or the token was cancelled.
    while (auto buffer = co_await buffers.next(token)) {
        if (buffer->isEmpty()) {
            continue; // the resampler's start-up latency: nothing to send
        }
        // The size is read before the buffer is copied into the chunk and later moved to the
        // debugger.
        const auto size = buffer->size();
        run.writer.push(AudioChunk{source.source, *buffer});
        if (run.stats) {
            if (source.source == TranscriptSource::mic) {
                run.stats->addMicChunk(size);
            } else {
                run.stats->addSpeakerChunk(size);
            }
            run.stats->logIfDue();
        }
        if (run.debugger) {
            // The resampled stage is written as 16-bit integer samples at the chunk rate.
            run.debugger->write(source.stage, std::move(*buffer), AudioChunk::kSampleRate, 16, false);
        }
    }
    qCDebug(lcAudioCaptureManager) << source.name << "stream ended";
}

} // namespace velnor
