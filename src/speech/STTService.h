// Turns one listening period into a live transcript: starts audio capture and one speech connection
// per source at the same time, forwards each chunk to the connection of its source, and folds the
// partial and final results into one list in which each source has at most one line under revision.
// Can begin capturing before the backend session exists (pre-warm), hold back audio while paused, and
// tells its owner once when the relay ends a running session. Main thread only.
#pragma once

#include "audio/AudioCaptureManager.h"
#include "config/ASRRuntimeConfigStore.h"
#include "config/STTConfig.h"
#include "core/Expected.h"
#include "core/OneShot.h"
#include "core/TaskHandle.h"
#include "speech/ASRClient.h"
#include "speech/STTState.h"
#include "speech/TranscriptModel.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

namespace velnor {

class STTService : public QObject {
    Q_OBJECT
    /// idle, starting, running or error.
    Q_PROPERTY(velnor::STTState state READ state NOTIFY stateChanged FINAL)
    /// The transcript of the current (or last) listening period.
    Q_PROPERTY(velnor::TranscriptModel* transcripts READ transcripts CONSTANT FINAL)
    /// Whether chunks are dropped instead of sent.
    Q_PROPERTY(
        bool isAudioForwardingPaused READ isAudioForwardingPaused NOTIFY audioForwardingPausedChanged FINAL)

public:
    // The signed-in session's access token, or empty when nobody is signed in.
    using SessionTokenProvider = std::function<QString()>;

    STTService(STTConfig baseConfig, ASRRuntimeConfigStore* runtimeConfigStore,
               SessionTokenProvider sessionToken, QObject* parent = nullptr);
    ~STTService() override;

    STTState state() const { return m_state; }
    TranscriptModel* transcripts() const { return m_transcripts; }
    bool isAudioForwardingPaused() const { return m_isAudioForwardingPaused; }
    const STTConfig& baseConfig() const { return m_baseConfig; }

    // Begins capturing ahead of a session when idle and a token resolves; the next start takes it over.
    void preWarm();
    void cancelPreWarm();
    // Captures and connects both sources for the session; fails with the error that stopped it.
    // Ignored (and successful) unless idle.
    QCoro::Task<Expected<void, STTError>> start(QString sessionId);
    void pauseForwarding();
    void resumeForwarding();
    // Back to idle at once; capture and connections are closed in the background, and a start that
    // follows waits for that before it touches them.
    void stop();

    // Called at most once per setting when the relay ends a running session. An end that came
    // before there was a callback to call (while starting) is reported when one is set.
    void setOnServerDisconnect(std::function<void()> callback);
    void clearOnServerDisconnect();

    // The resolved token: the session's access token, else STT_AUTH_TOKEN; empty when there is none.
    QString resolveToken() const;

    // Resumes once the capture and connections closed by stop() or cancelPreWarm() are closed (at
    // once when nothing is being closed). The app awaits it before it exits.
    QCoro::Task<> teardownFinished();

Q_SIGNALS:
    void stateChanged();
    void audioForwardingPausedChanged();
    // No audio source of the running session can capture; the session itself goes on.
    void captureUnavailable(const QString& message);

private:
    using AudioStartResult = std::shared_ptr<Expected<AsyncStream<AudioChunk>, STTError>>;
    struct PreWarm {
        TaskHandle task;
        OneShot<AudioStartResult> result;
    };

    STTConfig effectiveConfig() const;
    void setState(STTState state);
    void setForwardingPaused(bool paused);
    QCoro::Task<Expected<void, STTError>> parallelStart(STTConfig config, QString sessionId,
                                                        quint64 generation);
    QCoro::Task<> cleanUpAfterFailedStart();
    void launchTeardown(bool closeClients);
    void startLoops(AsyncStream<AudioChunk> chunks, const STTConfig& config);
    void handleEvent(const ASREvent& event, TranscriptSource source);
    void fireServerDisconnect();
    void cancelTasks();
    ASRClient* client(TranscriptSource source) const;

    STTState m_state = STTState::idle();
    TranscriptModel* m_transcripts;
    const STTConfig m_baseConfig;
    QPointer<ASRRuntimeConfigStore> m_runtimeConfigStore;
    SessionTokenProvider m_sessionToken;
    AudioCaptureManager* m_audioManager;
    ASRClient* m_micASR;
    ASRClient* m_speakerASR;
    std::optional<TaskHandle> m_audioTask;
    std::optional<TaskHandle> m_micEventTask;
    std::optional<TaskHandle> m_speakerEventTask;
    std::optional<PreWarm> m_preWarm;
    bool m_isAudioForwardingPaused = false;
    std::function<void()> m_onServerDisconnect;
    // The relay ended a connection after its "ready" while the start was still under way.
    std::optional<STTError> m_relayEndWhileStarting;
    // The relay ended the running session when no callback was set.
    bool m_serverDisconnectPending = false;
    // Set while a stop's teardown runs; what follows waits for it.
    std::optional<OneShot<bool>> m_teardown;
    // Counts stops, so a start that a stop overtook leaves the state alone.
    quint64 m_generation = 0;
};

} // namespace velnor
