/*
 * Opens the default microphone and turns it into a stream of 16-bit chunks. open() connects to the
 * sound server and checks the default source. When echo cancellation is asked for, it also records
 * the default output's monitor into an EchoCanceller. It then builds a Resampler and a MicTap and
 * records the microphone into the tap, which feeds an AsyncStream. start() runs open() through
 * CaptureLifecycle, which allows one start at a time and keeps the connection; stop() hands over
 * to it too. After each reply from the server, cancellation is checked before the result is used.
 */
#include "audio/MicCapture.h"

#include "audio/EchoCanceller.h"
#include "audio/MicTap.h"
#include "audio/Resampler.h"
#include "audio/SoundServer.h"
#include "core/LogCategories.h"

namespace velnor {

namespace {

// Turns a flag into text for the printf-style log lines below.
const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// The stream callbacks are made and handed over in plain calls, outside the coroutine.
PulseConnection::Reply<bool> recordEchoReference(PulseConnection& connection,
                                                 const PulseConnection::RecordSpec& spec,
                                                 std::shared_ptr<EchoCanceller> canceller)
{
    // The callback's copy of the shared pointer keeps the canceller alive for as long as the
    // callback itself exists.
    return connection.record(
        spec,
        [canceller](const float* frames, std::size_t count) { canceller->analyzeFarEnd(frames, count); },
        [](const QString& reason) {
            // This only logs; nothing here stops the microphone recording, which goes on without
            // its far end.
            qCCritical(lcMicCapture).noquote()
                << QStringLiteral("Echo reference stream stopped: %1; echo is no longer cancelled")
                       .arg(reason);
        });
}

PulseConnection::Reply<bool> recordMicrophone(PulseConnection& connection,
                                              const PulseConnection::RecordSpec& spec,
                                              std::shared_ptr<MicTap> tap)
{
    // The callback holds its own shared pointer to the tap, so the tap lives as long as the
    // callback.
    return connection.record(
        spec, [tap](const float* frames, std::size_t count) { tap->process(frames, count); },
        [](const QString& reason) {
            qCCritical(lcMicCapture).noquote() << QStringLiteral("Microphone stream stopped: %1").arg(reason);
        });
}

} // namespace

// The result of open() handed to CaptureLifecycle. The lifecycle keeps the connection, stream goes
// to the caller, and inputRate is used only for the start log.
struct MicCapture::Opened {
    std::unique_ptr<PulseConnection> connection;
    AsyncStream<QByteArray> stream;
    double inputRate = 0;
};

MicCapture::MicCapture(QObject* parent)
    : QObject(parent)
{}

MicCapture::~MicCapture() = default;

QCoro::Task<Expected<AsyncStream<QByteArray>, STTError>>
MicCapture::start(bool aec, std::shared_ptr<AudioDebugger> debugger, double energyLogIntervalSec,
                  CancellationToken token)
{
    // aec and the interval are captured by value. The lifecycle supplies the debugger and a token
    // derived from the caller's, so stop() can cancel the open.
    auto opened = co_await m_lifecycle.start<Opened>(
        this, std::move(debugger), std::move(token),
        [aec, energyLogIntervalSec](std::shared_ptr<AudioDebugger> stageDebugger, CancellationToken cancel) {
            return open(aec, std::move(stageDebugger), energyLogIntervalSec, std::move(cancel));
        });
    // Either "Already capturing", a cancellation, or the error open() gave.
    if (!opened) {
        co_return unexpected(opened.error());
    }
    qCInfo(lcMicCapture).noquote() << QString::asprintf("Mic capture started (AEC=%s, rate=%f)",
                                                        boolText(aec), opened->inputRate);
    co_return std::move(opened->stream);
}

QCoro::Task<> MicCapture::stop()
{
    // True only when a capture was actually ended, so nothing is logged for a stop without a
    // capture.
    const bool stopped = co_await m_lifecycle.stop(this);
    if (stopped) {
        qCInfo(lcMicCapture) << "Mic capture stopped";
    }
}

QCoro::Task<Expected<MicCapture::Opened, STTError>> MicCapture::open(bool aec,
                                                                     std::shared_ptr<AudioDebugger> debugger,
                                                                     double energyLogIntervalSec,
                                                                     CancellationToken token)
{
    // Gives the connection together with the server's info, including the default source and sink
    // names.
    auto soundServer = co_await openSoundServer(QStringLiteral("Velnor microphone"), token);
    if (!soundServer) {
        co_return unexpected(soundServer.error());
    }
    std::unique_ptr<PulseConnection> connection = std::move(soundServer->connection);
    // Points into soundServer, which lives in the coroutine frame for the whole of open().
    const PulseConnection::ServerInfo* server = &soundServer->info;

    // The default input, as long as it is a real input: a server without a microphone offers the
    // monitor of an output instead, which would capture the other party a second time.
    if (server->defaultSourceName.isEmpty()) {
        // A server with no default source cannot be recorded from at all.
        co_return unexpected(STTError::noInputDevice());
    }
    const auto source =
        co_await PulseConnection::answer(connection->sourceInfo(server->defaultSourceName), token);
    // Checked before the reply is looked at, so a cancelled start fails with the cancellation
    // error even when the reply arrived.
    if (token.isCancelled()) {
        co_return unexpected(captureCancelledError());
    }
    // Rejects no answer, a monitor source, a rate that is zero, negative or NaN, and a source with
    // no channels; all of these count as no input device.
    if (!source || source->isMonitor || !(source->sampleRate > 0) || source->channels < 1) {
        co_return unexpected(STTError::noInputDevice());
    }
    const double inputRate = source->sampleRate;

    // Echo cancellation: the default output's monitor is the far end, 16 kHz mono in 10 ms buffers.
    std::shared_ptr<EchoCanceller> echoCanceller;
    // A failure anywhere in this block only turns echo cancellation off, with the reason in
    // failure; the capture itself goes on.
    if (aec) {
        QString failure;
        // Starts as an error, so that a missing default sink takes the same failure path as a
        // failed query.
        Expected<PulseConnection::SinkInfo, QString> sink =
            unexpected(QStringLiteral("no output device to take the echo from"));
        if (!server->defaultSinkName.isEmpty()) {
            sink = co_await PulseConnection::answer(connection->sinkInfo(server->defaultSinkName), token);
        }
        if (token.isCancelled()) {
            co_return unexpected(captureCancelledError());
        }
        if (!sink) {
            failure = sink.error();
        } else if (sink->monitorSourceName.isEmpty()) {
            failure = QStringLiteral("the output device has no monitor to take the echo from");
        } else if (auto created = EchoCanceller::create(); !created) {
            failure = created.error();
        } else {
            // Shared, because both the reference stream's callback and the MicTap use it.
            std::shared_ptr<EchoCanceller> canceller = std::move(created.value());
            // Records the monitor at 16 kHz mono in 480-frame buffers, the format the canceller
            // expects.
            const PulseConnection::RecordSpec spec{
                sink->monitorSourceName, QStringLiteral("Echo reference"), EchoCanceller::kSampleRate, 1,
                static_cast<std::uint32_t>(EchoCanceller::kFarEndBufferFrames)};
            const auto reply = recordEchoReference(*connection, spec, canceller);
            const auto reference = co_await PulseConnection::answer(reply, token);
            if (token.isCancelled()) {
                co_return unexpected(captureCancelledError());
            }
            if (!reference) {
                failure = reference.error();
            } else {
                // echoCanceller stays null unless the reference recording was accepted, so MicTap
                // gets a canceller only in that case.
                echoCanceller = std::move(canceller);
            }
        }
        if (echoCanceller) {
            // Other audio keeps its level: nothing is ducked here.
            qCInfo(lcMicCapture) << "Voice Processing enabled (AEC active)";
        } else {
            qCCritical(lcMicCapture).noquote()
                << QStringLiteral("Voice Processing failed: %1, continuing without AEC").arg(failure);
        }
    }

    // Logs the source's full channel count, even though MicTap keeps only the first channel.
    qCInfo(lcMicCapture).noquote() << QString::asprintf("Input format: ch=%ld rate=%f (VP=%s)",
                                                        static_cast<long>(source->channels), inputRate,
                                                        boolText(echoCanceller != nullptr));

    // Unlike echo cancellation, a converter that cannot be created fails the whole start.
    auto resampler = Resampler::create(inputRate, MicTap::kOutputRate);
    if (!resampler) {
        co_return unexpected(STTError::captureError(QStringLiteral("Failed to create audio converter")));
    }
    qCInfo(lcMicCapture).noquote() << QString::asprintf(
        "Converter: 1 ch, %.0f Hz, Float32 -> 1 ch, %lld Hz, Int16", inputRate,
        static_cast<long long>(MicTap::kOutputRate));

    // The writer goes to the tap, and the stream itself goes back to the caller through Opened.
    AsyncStream<QByteArray> stream;
    // Gets the source's raw rate and channel count; MicTap raises a channel count below 1 to 1.
    auto tap = std::make_shared<MicTap>(source->sampleRate, source->channels, energyLogIntervalSec,
                                        std::move(resampler.value()), echoCanceller, stream.writer(),
                                        std::move(debugger));
    // The microphone is recorded at its own rate and channel count; all conversion happens in
    // MicTap.
    const PulseConnection::RecordSpec spec{source->name, QStringLiteral("Microphone"), source->sampleRate,
                                           source->channels, MicTap::kBufferFrames};
    const auto reply = recordMicrophone(*connection, spec, tap);
    const auto recording = co_await PulseConnection::answer(reply, token);
    if (token.isCancelled()) {
        co_return unexpected(captureCancelledError());
    }
    if (!recording) {
        // The sound server's reason is wrapped as a capture error.
        co_return unexpected(STTError::captureError(recording.error()));
    }
    // The resampler and tap now live on only through the recording callback.
    co_return Opened{std::move(connection), std::move(stream), inputRate};
}

} // namespace velnor
