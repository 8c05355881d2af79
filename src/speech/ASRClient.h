// One streaming speech connection to the relay: 16 kHz PCM chunks go up as binary WebSocket frames,
// transcripts, errors and session notices come back as events. Open only once the relay said "ready".
//
// Threading: the client lives on the thread that created it (the main thread in the app) and every
// call must come from there. Its operations and its receive loop interleave only where they wait
// (the handshake, a receive), so the state needs no lock.
#pragma once

#include "config/STTConfig.h"
#include "core/AsyncStream.h"
#include "core/Cancellation.h"
#include "core/Expected.h"
#include "speech/ASREvent.h"
#include "speechtypes/STTDebugStats.h"
#include "speechtypes/STTError.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace velnor {

class ASRClient : public QObject {
    Q_OBJECT

public:
    // How long open() waits for the relay's "ready".
    static constexpr std::chrono::seconds kReadyTimeout{8};

    explicit ASRClient(QObject* parent = nullptr);
    ~ASRClient() override;

    // A new single-consumer stream of the events received from now on; replaces any earlier stream.
    // Events that arrive while no stream is taken are dropped. close() finishes it.
    AsyncStream<ASREvent> events();

    // Opens the connection and returns once the relay has said "ready". Fails after kReadyTimeout with
    // connectionTimeout, with the relay's error, or with disconnected when close() comes first;
    // every failure leaves the client disconnected. Cancelling token fails it the same way. Returns at
    // once, changing nothing, when already connected.
    QCoro::Task<Expected<void, STTError>> open(STTConfig config, std::shared_ptr<STTDebugStats> stats,
                                               QString sessionId, CancellationToken token = {});

    // Sends one chunk as one binary frame, as it is (no header, no buffering of our own).
    QCoro::Task<Expected<void, STTError>> sendChunk(QByteArray bytes, TranscriptSource source);

    // Closes the connection with code 1001 and finishes the event stream. Safe at any time, also twice.
    void close();

    // The shared pipeline counters; may be attached or replaced while connected.
    std::shared_ptr<STTDebugStats> debugStats() const { return m_debugStats; }
    void setDebugStats(std::shared_ptr<STTDebugStats> stats) { m_debugStats = std::move(stats); }

    bool isConnected() const { return m_isConnected; }
    std::int64_t sentChunkCount() const { return m_sentChunkCount; }

private:
    struct Connection;

    void openSocket(Connection& connection, const QUrl& url, const STTConfig& config,
                    const QString& sessionId);
    QCoro::Task<> receiveLoop(std::shared_ptr<Connection> connection);
    void emitEvent(const ASREvent& event);
    static void closeSocket(Connection& connection);

    std::shared_ptr<Connection> m_connection; // the current socket, its inbox and its ready waiter
    bool m_isConnected = false;
    std::optional<AsyncStream<ASREvent>::Writer> m_eventWriter;
    std::shared_ptr<STTDebugStats> m_debugStats;
    std::int64_t m_sentChunkCount = 0;
    bool m_hasReceivedReady = false;
};

} // namespace velnor
