// How a capture starts and stops, shared by the microphone and the system audio: one start at a
// time; stop() during a start cancels it and waits for it, so no stream is left running; while
// capturing, the sound-server connection (and pulse's thread with it) is kept here.
//
// It belongs to a capture object that may be destroyed while a start or a stop waits, taking this
// with it: after every wait the owner is checked before anything here is touched.
#pragma once

#include "audio/PulseConnection.h"
#include "audio/SoundServer.h"
#include "core/Cancellation.h"
#include "core/Expected.h"
#include "core/OneShot.h"
#include "speechtypes/STTError.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <memory>

namespace velnor {

class AudioDebugger;

class CaptureLifecycle {
public:
    bool isCapturing() const { return m_isCapturing; }

    // Opens through open(debugger, token), a coroutine giving an Opened with a `connection` and a
    // `stream`, and keeps the connection. Gives back what open gave (its connection taken) or why it
    // failed: "Already capturing" during a capture or a start, the cancellation error when the owner
    // went while open ran.
    template <typename Opened, typename Open>
    QCoro::Task<Expected<Opened, STTError>> start(QPointer<QObject> owner,
                                                  std::shared_ptr<AudioDebugger> debugger,
                                                  CancellationToken token, Open open);

    // Ends the capture. False when there was none, or when the owner went while a start was being
    // cancelled.
    QCoro::Task<bool> stop(QPointer<QObject> owner);

private:
    bool m_isCapturing = false;
    bool m_starting = false;
    std::shared_ptr<AudioDebugger> m_debugger;
    std::unique_ptr<PulseConnection> m_connection;
    CancellationSource m_startCancel;
    OneShot<bool> m_startDone;
};

template <typename Opened, typename Open>
QCoro::Task<Expected<Opened, STTError>> CaptureLifecycle::start(QPointer<QObject> owner,
                                                                std::shared_ptr<AudioDebugger> debugger,
                                                                CancellationToken token, Open open)
{
    if (m_isCapturing || m_starting) {
        co_return unexpected(STTError::captureError(QStringLiteral("Already capturing")));
    }
    m_starting = true;
    m_startCancel = CancellationSource(token);
    const OneShot<bool> done;
    m_startDone = done;
    m_debugger = debugger;

    Expected<Opened, STTError> opened = co_await open(std::move(debugger), m_startCancel.token());
    done.set(true);
    if (!owner) {
        co_return unexpected(captureCancelledError());
    }
    m_starting = false;
    if (!opened) {
        m_debugger.reset();
        co_return opened;
    }
    m_connection = std::move(opened->connection);
    m_isCapturing = true;
    co_return opened;
}

} // namespace velnor
