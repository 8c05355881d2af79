// Runs the two audio sources of one listening period, the microphone and the computer's own
// output, and merges their chunks into one unbounded stream; owns the run's pipeline statistics
// and, when asked, its audio debugger.
//
// Threading: lives on the main thread. start(), stop() and the two per-source loops (task handles)
// run there and interleave only where they wait. The captures hand their chunks over through
// their own streams, so no lock is shared with them.
#pragma once

#include "audio/AudioChunk.h"
#include "audio/AudioDebugger.h"
#include "audio/MicCapture.h"
#include "audio/SpeakerCapture.h"
#include "config/STTConfig.h"
#include "core/AsyncStream.h"
#include "core/Expected.h"
#include "core/OneShot.h"
#include "core/TaskHandle.h"
#include "speechtypes/STTDebugStats.h"
#include "speechtypes/STTError.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <memory>
#include <optional>

namespace velnor {

class AudioCaptureManager : public QObject {
    Q_OBJECT

public:
    explicit AudioCaptureManager(QObject* parent = nullptr);
    ~AudioCaptureManager() override;

    // Starts a run and returns the merged stream as soon as the per-source loops are launched. Fails
    // only with "Already running"; a source that cannot begin is logged and the other carries on.
    // The stream is never finished by stop(): its reader ends by cancelling its own wait.
    QCoro::Task<Expected<AsyncStream<AudioChunk>, STTError>> start(STTConfig config);
    // Ends the run: stops both captures, logs the final statistics, closes the WAV files. Nothing
    // happens without a run.
    QCoro::Task<> stop();

    bool isRunning() const { return m_isRunning; }
    // The statistics of the current run (none between runs), shared with the speech connections.
    std::shared_ptr<STTDebugStats> debugStats() const { return m_debugStats; }
    std::shared_ptr<AudioDebugger> audioDebugger() const { return m_audioDebugger; }

Q_SIGNALS:
    // Emitted once in a run when none of its sources can capture (every enabled one failed to
    // begin, or none is enabled); the message says why, source by source.
    void noSourceCapturing(const QString& message);

private:
    void reportSourceFailure(quint64 run, const QString& reason);

    TaskHandle launchMicLoop(const STTConfig& config, AsyncStream<AudioChunk>::Writer writer);
    TaskHandle launchSpeakerLoop(const STTConfig& config, AsyncStream<AudioChunk>::Writer writer);
    // What one source's loop needs once its capture was asked to start, and the rest of that loop:
    // a failed start is reported, then each buffer goes on as a chunk of the source until the stream
    // or the run ends.
    struct Source;
    struct SourceRun {
        QPointer<AudioCaptureManager> manager;
        quint64 run = 0;
        AsyncStream<AudioChunk>::Writer writer;
        std::shared_ptr<AudioDebugger> debugger;
        std::shared_ptr<STTDebugStats> stats;
    };
    static QCoro::Task<> pump(const Source& source, Expected<AsyncStream<QByteArray>, STTError> started,
                              SourceRun run, CancellationToken token);

    MicCapture* m_micCapture;
    SpeakerCapture* m_speakerCapture;
    std::optional<TaskHandle> m_micTask;
    std::optional<TaskHandle> m_speakerTask;
    bool m_isRunning = false;
    std::shared_ptr<AudioDebugger> m_audioDebugger;
    std::shared_ptr<STTDebugStats> m_debugStats;
    // Counts runs, so a start that waited can tell that a stop ended its run meanwhile.
    quint64 m_run = 0;
    // The sources of the current run that have not failed to begin, and why the others did.
    int m_sourcesLeft = 0;
    QStringList m_failures;
    bool m_toldNoSource = false;
    std::optional<OneShot<bool>> m_stopping;
};

} // namespace velnor
