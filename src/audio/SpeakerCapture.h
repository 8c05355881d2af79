// Records what the computer itself plays (the other party of a call) from the monitor of the
// default output, asked of the sound server as 16 kHz mono float, and delivers it as 16-bit
// chunks, one per delivered buffer, through an unbounded stream.
//
// Threading: start() and stop() run on the owner's thread (the main thread) and interleave only
// where they wait for the sound server. The audio is converted on pulse's thread
// (SpeakerStreamOutput) and pushed into the stream without waiting. stop() during a pending
// start() cancels that start and waits for it, so no stream is left running.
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

class SpeakerCapture : public QObject {
    Q_OBJECT

public:
    static constexpr std::uint32_t kBufferFrames = 1024;

    explicit SpeakerCapture(QObject* parent = nullptr);
    ~SpeakerCapture() override;

    // Starts capturing. Cancelling token abandons a start that is still waiting for the sound server.
    QCoro::Task<Expected<AsyncStream<QByteArray>, STTError>>
    start(std::shared_ptr<AudioDebugger> debugger, double energyLogIntervalSec, CancellationToken token = {});
    // Ends the capture; nothing happens when there is none. The returned stream is not finished.
    QCoro::Task<> stop();

    bool isCapturing() const { return m_lifecycle.isCapturing(); }

private:
    struct Opened;
    static QCoro::Task<Expected<Opened, STTError>> open(std::shared_ptr<AudioDebugger> debugger,
                                                        double energyLogIntervalSec, CancellationToken token);

    CaptureLifecycle m_lifecycle;
};

} // namespace velnor
