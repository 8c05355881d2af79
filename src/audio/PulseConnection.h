// One connection to the sound server (PulseAudio, or PipeWire's pulse server): libpulse's threaded
// main loop with one context, the few queries the captures need, and float32 record streams that
// hand every delivered buffer to a callback.
//
// Threading and locking:
// - Create, use and destroy a connection on one thread (its owner's, the main thread). Each public
//   call takes the main-loop lock only while it talks to libpulse, and never waits for the server:
//   answers arrive on pulse's thread and come back through Reply values that the owner awaits on
//   its own thread. Every Reply is answered: by the server, by a failure of the connection, or
//   with "Connection closed" when the connection is destroyed first.
// - Record-stream callbacks run on pulse's thread with the main-loop lock held, one at a time and
//   in delivery order, for all streams of one connection. They must not block and must not call
//   into the connection.
// - The destructor disconnects everything and stops pulse's thread; no callback runs after it
//   returns, and the callbacks (with whatever they hold) are destroyed in the destructor's thread.
#pragma once

#include "core/Cancellation.h"
#include "core/Deadline.h"
#include "core/Expected.h"
#include "core/OneShot.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;

namespace velnor {

class PulseConnection {
public:
    template <typename T> using Reply = OneShot<Expected<T, QString>>;

    struct ServerInfo {
        QString defaultSinkName;   // empty when the server has no default output
        QString defaultSourceName; // empty when the server has no default input
    };
    struct SourceInfo {
        QString name;
        std::uint32_t sampleRate = 0;
        int channels = 0;
        bool isMonitor = false; // the monitor of an output, not an input device
    };
    struct SinkInfo {
        QString name;
        QString monitorSourceName;
    };
    struct RecordSpec {
        QString device; // a source name
        QString streamName;
        std::uint32_t sampleRate = 0;
        int channels = 1;
        // The buffer size asked of the server, and the size of every delivered buffer (0: as the
        // server hands them over).
        std::uint32_t fragmentFrames = 0;
    };
    // frames points at frameCount × channels interleaved float samples.
    using DataCallback = std::function<void(const float* frames, std::size_t frameCount)>;
    // The stream stopped after it had started (the server went away, the device was removed).
    using FailureCallback = std::function<void(const QString& reason)>;

    // How long a capture waits for any one answer of the server before it gives up.
    static constexpr std::chrono::milliseconds kAnswerTimeout{5000};

    // co_await PulseConnection::answer(connection.serverInfo(), token): the answer, or an error when
    // the server does not answer in time or token is cancelled first (check the token to tell).
    template <typename T>
    static QCoro::Task<Expected<T, QString>> answer(Reply<T> reply, CancellationToken token,
                                                    std::chrono::milliseconds timeout = kAnswerTimeout)
    {
        Deadline deadline(timeout, token);
        auto result = co_await reply.wait(deadline.token());
        if (result) {
            co_return std::move(*result);
        }
        if (deadline.expired()) {
            co_return unexpected(QStringLiteral("The sound server did not answer within %1 s")
                                     .arg(std::chrono::duration<double>(timeout).count()));
        }
        co_return unexpected(QStringLiteral("Cancelled"));
    }

    explicit PulseConnection(const QString& clientName);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Connects without starting a server of its own; answered once the context is ready or failed.
    Reply<bool> connect();
    Reply<ServerInfo> serverInfo();
    Reply<SourceInfo> sourceInfo(const QString& name);
    Reply<SinkInfo> sinkInfo(const QString& name);
    // Opens a float32 record stream; answered once it records or has failed.
    Reply<bool> record(const RecordSpec& spec, DataCallback onData, FailureCallback onFailure);

private:
    struct Request;
    struct RecordStream;
    template <typename T> struct TypedRequest;

    class Locker;
    template <typename T, typename Start> Reply<T> query(Start start);
    QString contextError() const;
    void failPending(const QString& reason);
    static void onContextState(pa_context* context, void* userdata);

    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    bool m_started = false;
    QString m_setupError;

    // Touched under the main-loop lock (or after pulse's thread has stopped).
    Reply<bool> m_connected;
    std::vector<std::unique_ptr<Request>> m_requests;
    std::vector<std::unique_ptr<RecordStream>> m_streams;
};

} // namespace velnor
