#include "audio/SpeakerCapture.h"

#include "audio/SoundServer.h"
#include "audio/SpeakerStreamOutput.h"
#include "core/LogCategories.h"

#include <QPointer>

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
    if (m_isCapturing || m_starting) {
        co_return unexpected(STTError::captureError(QStringLiteral("Already capturing")));
    }
    QPointer<SpeakerCapture> self(this);
    m_starting = true;
    m_startCancel = CancellationSource(token);
    const OneShot<bool> done;
    m_startDone = done;
    m_debugger = debugger;

    auto opened = co_await open(std::move(debugger), energyLogIntervalSec, m_startCancel.token());
    done.set(true);
    if (!self) {
        co_return unexpected(captureCancelledError());
    }
    m_starting = false;
    if (!opened) {
        m_debugger.reset();
        co_return unexpected(opened.error());
    }
    m_connection = std::move(opened->connection);
    m_isCapturing = true;
    qCInfo(lcSpeakerCapture) << "Speaker capture started";
    co_return std::move(opened->stream);
}

QCoro::Task<> SpeakerCapture::stop()
{
    QPointer<SpeakerCapture> self(this);
    if (m_starting) {
        m_startCancel.cancel();
        const OneShot<bool> done = m_startDone;
        co_await done.wait();
        if (!self) {
            co_return;
        }
    }
    if (!m_isCapturing) {
        co_return;
    }
    m_connection.reset(); // stops pulse's thread; the receiver goes with it
    m_debugger.reset();
    m_isCapturing = false;
    qCInfo(lcSpeakerCapture) << "Speaker capture stopped";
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
    if (server->defaultSinkName.isEmpty()) {
        co_return unexpected(noOutputDevice());
    }
    const auto sink = co_await PulseConnection::answer(connection->sinkInfo(server->defaultSinkName), token);
    if (token.isCancelled()) {
        co_return unexpected(captureCancelledError());
    }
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
        co_return unexpected(STTError::captureError(recording.error()));
    }
    co_return Opened{std::move(connection), std::move(stream)};
}

} // namespace velnor
