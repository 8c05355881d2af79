/*
 * Captures system audio. open() connects, looks up the monitor source of the default output, and
 * opens a mono record stream at SpeakerStreamOutput::kSampleRate in buffers of kBufferFrames. The
 * stream's callback hands each buffer as bytes to a shared SpeakerStreamOutput that writes into an
 * AsyncStream. m_lifecycle runs open() for start() and ends it in stop(). The Opened result keeps
 * the connection, and with it the recording, alive.
 */
#include "audio/SpeakerCapture.h"

#include "audio/SoundServer.h"
#include "audio/SpeakerStreamOutput.h"
#include "core/LogCategories.h"

namespace velnor {

namespace {

STTError noOutputDevice()
{
    return STTError::captureError(QStringLiteral("No output device found"));
}

// Kept out of the coroutine: the callbacks are made and handed over in one plain call.
PulseConnection::Reply<bool> recordSystemAudio(PulseConnection& connection,
                                               const PulseConnection::RecordSpec& spec,
                                               std::shared_ptr<SpeakerStreamOutput> receiver)
{
    return connection.record(
        spec,
        [receiver](const float* frames, std::size_t count) {
            // The spec asks for one channel, so frames equal samples: 1600 frames are 6400 bytes.
            receiver->receive(reinterpret_cast<const char*>(frames), count * sizeof(float));
        },
        [](const QString& reason) {
            qCCritical(lcSpeakerCapture).noquote()
                << QStringLiteral("System audio stream stopped: %1").arg(reason);
        });
}

} // namespace

struct SpeakerCapture::Opened {
    std::unique_ptr<PulseConnection> connection;
    AsyncStream<QByteArray> stream;
};

SpeakerCapture::SpeakerCapture(QObject* parent)
    : QObject(parent)
{}

SpeakerCapture::~SpeakerCapture() = default;

QCoro::Task<Expected<AsyncStream<QByteArray>, STTError>>
SpeakerCapture::start(std::shared_ptr<AudioDebugger> debugger, double energyLogIntervalSec,
                      CancellationToken token)
{
    auto opened = co_await m_lifecycle.start<Opened>(
        this, std::move(debugger), std::move(token),
        [energyLogIntervalSec](std::shared_ptr<AudioDebugger> stageDebugger, CancellationToken cancel) {
            // energyLogIntervalSec is captured by value, since the stage may run after start's
            // arguments are gone.
            return open(std::move(stageDebugger), energyLogIntervalSec, std::move(cancel));
        });
    if (!opened) {
        co_return unexpected(opened.error());
    }
    qCInfo(lcSpeakerCapture) << "Speaker capture started";
    co_return std::move(opened->stream);
}

QCoro::Task<> SpeakerCapture::stop()
{
    const bool stopped = co_await m_lifecycle.stop(this);
    if (stopped) {
        qCInfo(lcSpeakerCapture) << "Speaker capture stopped";
    }
}

QCoro::Task<Expected<SpeakerCapture::Opened, STTError>>
SpeakerCapture::open(std::shared_ptr<AudioDebugger> debugger, double energyLogIntervalSec,
                     CancellationToken token)
{
    auto soundServer = co_await openSoundServer(QStringLiteral("Velnor system audio"), token);
    if (!soundServer) {
        co_return unexpected(soundServer.error());
    }
    std::unique_ptr<PulseConnection> connection = std::move(soundServer->connection);
    const PulseConnection::ServerInfo* server = &soundServer->info;
    // An empty name means the server has no default output.
    if (server->defaultSinkName.isEmpty()) {
        co_return unexpected(noOutputDevice());
    }
    const auto sink = co_await PulseConnection::answer(connection->sinkInfo(server->defaultSinkName), token);
    if (token.isCancelled()) {
        co_return unexpected(captureCancelledError());
    }
    // Only the sink's monitor source can be recorded, so a sink without one counts as no device.
    if (!sink || sink->monitorSourceName.isEmpty()) {
        co_return unexpected(noOutputDevice());
    }

    // The server resamples and mixes the output down to what the speech relay takes.
    AsyncStream<QByteArray> stream;
    auto receiver =
        std::make_shared<SpeakerStreamOutput>(stream.writer(), std::move(debugger), energyLogIntervalSec);
    const PulseConnection::RecordSpec spec{sink->monitorSourceName, QStringLiteral("System audio"),
                                           static_cast<std::uint32_t>(SpeakerStreamOutput::kSampleRate), 1,
                                           kBufferFrames};
    const auto reply = recordSystemAudio(*connection, spec, receiver);
    const auto recording = co_await PulseConnection::answer(reply, token);
    if (token.isCancelled()) {
        co_return unexpected(captureCancelledError());
    }
    if (!recording) {
        // Unlike connection errors, a refused stream is reported without the "not reachable"
        // prefix.
        co_return unexpected(STTError::captureError(recording.error()));
    }
    // The connection travels with the stream; destroying it ends the recording and releases the
    // receiver.
    co_return Opened{std::move(connection), std::move(stream)};
}

} // namespace velnor
