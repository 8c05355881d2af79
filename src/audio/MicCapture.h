// Records the default input device through the sound server, optionally with echo cancellation of
// the computer's own output, and delivers it as 16 kHz mono 16-bit chunks, one per input buffer
// of about 1,600 frames, through an unbounded stream.
//
// Threading: start() and stop() run on the owner's thread (the main thread) and interleave only
// where they wait for the sound server. The audio itself is converted on pulse's thread (MicTap)
// and pushed into the stream without waiting. stop() during a pending start() cancels that start
// and waits for it, so no stream is left running.
#pragma once

#include "audio/AudioDebugger.h"
#include "audio/CaptureLifecycle.h"
#include "audio/PulseConnection.h"
#include "core/AsyncStream.h"
#include "core/Cancellation.h"
#include "core/Expected.h"
#include "speechtypes/STTError.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <memory>

namespace velnor {

class MicCapture : public QObject {
    Q_OBJECT

public:
    explicit MicCapture(QObject* parent = nullptr);
    ~MicCapture() override;

    // Starts capturing. aec asks for echo cancellation; without an output to take the echo from, or
    // when the canceller refuses, the capture goes on without it. Cancelling token abandons a start
    // that is still waiting for the sound server.
    QCoro::Task<Expected<AsyncStream<QByteArray>, STTError>> start(bool aec,
                                                                   std::shared_ptr<AudioDebugger> debugger,
                                                                   double energyLogIntervalSec,
                                                                   CancellationToken token = {});
    // Ends the capture; nothing happens when there is none. The returned stream is not finished.
    QCoro::Task<> stop();

    bool isCapturing() const { return m_lifecycle.isCapturing(); }

private:
    struct Opened;
    static QCoro::Task<Expected<Opened, STTError>> open(bool aec, std::shared_ptr<AudioDebugger> debugger,
                                                        double energyLogIntervalSec, CancellationToken token);

    CaptureLifecycle m_lifecycle;
};

} // namespace velnor
