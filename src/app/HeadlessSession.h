// `velnor --headless`: signs in, runs one metered listening session through the same services as
// the windows do, prints what happens and takes commands from stdin until it is told to stop.
// Main thread only.
#pragma once

#include "app/HeadlessOptions.h"
#include "app/HeadlessOutput.h"
#include "core/AsyncStream.h"
#include "session/RecordingState.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QTemporaryDir>
#include <memory>

namespace velnor {

class AppServices;

class HeadlessSession : public QObject {
    Q_OBJECT

public:
    // How long the end of a session may take at shutdown before the process goes anyway.
    static constexpr double kStopTimeoutSeconds = 2.5;

    explicit HeadlessSession(HeadlessOptions options, QObject* parent = nullptr);
    ~HeadlessSession() override;

    // Runs the session to its end; returns the process exit code (0 after a clean end, 1 when the
    // session could not start or was ended by the server, 2 when nobody is signed in).
    QCoro::Task<int> run();
    // After the event loop has ended: ends what still waits (a session end the backend did not answer
    // in time) so that nothing is left suspended at the exit.
    void finishAfterEventLoop();

private:
    void compose();
    void watchTranscript();
    void watchAnswers();
    void watchSession();
    QCoro::Task<bool> signIn(AsyncStream<QString>& commands);
    // The callback link of --sign-in: the first line of stdin or of a file; an error text otherwise.
    QCoro::Task<Expected<QUrl, QString>> readCallback(AsyncStream<QString>& commands);
    void solveFromTranscript();
    void announceAutoSolve();

    HeadlessOptions m_options;
    HeadlessOutput m_output;
    QTemporaryDir m_runSettingsDir;
    // Every service of the run is taken from here.
    AppServices* m_services = nullptr;
    // The recording state seen last: recording after idle is a new session, after paused a resume.
    RecordingState m_lastState = RecordingState::idle;
};

} // namespace velnor
