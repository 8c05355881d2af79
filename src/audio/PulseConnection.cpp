/*
 * Wraps libpulse's threaded main loop and one context. The constructor builds both, connect()
 * starts the context and pulse's thread, and each query or record() registers a heap object whose
 * address is libpulse's userdata, so answers and samples arrive on pulse's thread through static
 * callbacks. These objects stay in m_requests or m_streams until the connection is destroyed, so
 * the userdata pointers outlive every callback. Locker guards each libpulse call once the thread
 * runs, and failPending answers whatever still waits when the context fails or the connection goes
 * away.
 */
#include "audio/PulseConnection.h"

#include <cstring>
#include <pulse/pulseaudio.h>

namespace velnor {

namespace {

QString errorText(int code)
{
    return QString::fromUtf8(pa_strerror(code));
}

} // namespace

// Holds the main-loop lock while alive, once pulse's thread runs (before that nothing else runs).
class PulseConnection::Locker {
public:
    // Before connect() has started pulse's thread, only the owner's thread touches the context, so
    // no lock is taken.
    explicit Locker(const PulseConnection& connection)
        : m_mainloop(connection.m_started ? connection.m_mainloop : nullptr)
    {
        if (m_mainloop) {
            pa_threaded_mainloop_lock(m_mainloop);
        }
    }
    ~Locker()
    {
        if (m_mainloop) {
            pa_threaded_mainloop_unlock(m_mainloop);
        }
    }
    Locker(const Locker&) = delete;
    Locker& operator=(const Locker&) = delete;

private:
    // Null when no lock was taken, so the destructor unlocks only what this Locker locked.
    pa_threaded_mainloop* m_mainloop;
};

// Lets m_requests hold requests of every result type, so failPending can fail them all alike.
struct PulseConnection::Request {
    virtual ~Request() = default;
    virtual void fail(const QString& reason) = 0;
};

template <typename T> struct PulseConnection::TypedRequest : PulseConnection::Request {
    Reply<T> reply;
    void fail(const QString& reason) override { reply.set(unexpected(reason)); }
};

// Heap-allocated and owned by m_streams, so its address can serve as the userdata of the stream
// callbacks.
struct PulseConnection::RecordStream {
    pa_stream* stream = nullptr;
    int channels = 1;
    DataCallback onData;
    FailureCallback onFailure;
    Reply<bool> ready;
    bool isReady = false;
    bool failed = false;
    std::size_t fragmentFrames = 0;
    std::vector<char> pending; // received, not yet delivered
    std::vector<float> samples;

    // Regroups what the server hands over into buffers of exactly fragmentFrames (when set): the
    // server's own pieces vary from a single frame to several fragments.
    void deliver(const char* bytes, std::size_t size)
    {
        // Example with 2 channels and fragmentFrames 1600: frameBytes is 8 and bufferBytes 12800,
        // so 20000 received bytes give one buffer and leave 7200 pending. With fragmentFrames 0,
        // 20004 bytes give 2500 frames and the last 4 bytes wait for the rest of their frame.
        const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(channels);
        const std::size_t bufferBytes = fragmentFrames > 0 ? fragmentFrames * frameBytes : 0;
        pending.insert(pending.end(), bytes, bytes + size);
        std::size_t offset = 0;
        while (true) {
            const std::size_t available = pending.size() - offset;
            const std::size_t take = bufferBytes > 0 ? (available >= bufferBytes ? bufferBytes : 0)
                                                     : available / frameBytes * frameBytes;
            if (take == 0) {
                break;
            }
            // Copied so the samples are aligned floats whatever the server's memory block looks like.
            samples.resize(take / sizeof(float));
            std::memcpy(samples.data(), pending.data() + offset, take);
            offset += take;
            onData(samples.data(), take / frameBytes);
        }
        // Erased once after the loop, so the leftover bytes move only once per call.
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
    }

    // Drains everything readable in one callback; each successful peek must be followed by
    // pa_stream_drop to move on, holes included.
    static void onRead(pa_stream* stream, std::size_t, void* userdata)
    {
        auto* self = static_cast<RecordStream*>(userdata);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t size = 0;
            // A size of 0 means nothing is left to read, and no drop may follow it; on an error
            // the rest waits for the next read callback.
            if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) {
                return;
            }
            if (data) { // no data with a size is a hole in the recording: nothing to deliver
                self->deliver(static_cast<const char*>(data), size);
            }
            pa_stream_drop(stream);
        }
    }

    // The first outcome answers ready. A failure after READY reaches onFailure at most once,
    // because of the failed flag. A failure before READY goes only to ready.
    static void onState(pa_stream* stream, void* userdata)
    {
        auto* self = static_cast<RecordStream*>(userdata);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            self->isReady = true;
            self->ready.set(true);
            break;
        case PA_STREAM_FAILED: {
            // libpulse keeps a stream's error number on its context.
            const QString reason = errorText(pa_context_errno(pa_stream_get_context(stream)));
            if (!self->isReady) {
                self->ready.set(unexpected(reason));
            } else if (!self->failed && self->onFailure) {
                self->onFailure(reason);
            }
            self->failed = true;
            break;
        }
        default:
            break;
        }
    }
};

// Failures are not thrown. They are kept in m_setupError, and while m_context is null, connect()
// and contextError() report that reason.
PulseConnection::PulseConnection(const QString& clientName)
{
    m_mainloop = pa_threaded_mainloop_new();
    if (!m_mainloop) {
        m_setupError = QStringLiteral("Cannot create the sound server main loop");
        return;
    }
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Velnor");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "velnor");
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_mainloop),
                                             clientName.toUtf8().constData(), props);
    pa_proplist_free(props);
    if (!m_context) {
        m_setupError = QStringLiteral("Cannot create a sound server context");
        return;
    }
    // Registered before connect(), so the READY or FAILED transition cannot be missed.
    pa_context_set_state_callback(m_context, &PulseConnection::onContextState, this);
}

// Under the lock, each stream's and the context's callbacks are cleared before they are
// disconnected, so nothing calls into objects being torn down. The loop is stopped only after the
// lock is released, because libpulse's stop must not be called with the lock held.
PulseConnection::~PulseConnection()
{
    if (m_mainloop) {
        {
            Locker lock(*this);
            for (auto& record : m_streams) {
                if (record->stream) {
                    pa_stream_set_state_callback(record->stream, nullptr, nullptr);
                    pa_stream_set_read_callback(record->stream, nullptr, nullptr);
                    pa_stream_disconnect(record->stream);
                    pa_stream_unref(record->stream);
                    record->stream = nullptr;
                }
            }
            if (m_context) {
                pa_context_set_state_callback(m_context, nullptr, nullptr);
                pa_context_disconnect(m_context);
                pa_context_unref(m_context);
                m_context = nullptr;
            }
        }
        if (m_started) {
            pa_threaded_mainloop_stop(m_mainloop);
        }
        pa_threaded_mainloop_free(m_mainloop);
    }
    // Runs after pulse's thread is gone, so no lock is needed. Every Reply still waiting is
    // answered with "Connection closed".
    failPending(QStringLiteral("Connection closed"));
}

QString PulseConnection::contextError() const
{
    // Once a context exists, this is libpulse's last error for it; before that, the setup reason.
    return m_context ? errorText(pa_context_errno(m_context)) : m_setupError;
}

// Called from onContextState on pulse's thread and from the destructor.
void PulseConnection::failPending(const QString& reason)
{
    m_connected.set(unexpected(reason));
    for (auto& request : m_requests) {
        request->fail(reason);
    }
    for (auto& record : m_streams) {
        record->ready.set(unexpected(reason));
    }
}

// Runs on pulse's thread.
void PulseConnection::onContextState(pa_context* context, void* userdata)
{
    auto* self = static_cast<PulseConnection*>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        self->m_connected.set(true);
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // Streams learn of it through their own state; pending queries are never answered by libpulse.
        self->failPending(errorText(pa_context_errno(context)));
        break;
    default:
        break;
    }
}

PulseConnection::Reply<bool> PulseConnection::connect()
{
    if (!m_context) {
        m_connected.set(unexpected(m_setupError));
        return m_connected;
    }
    // A second call hands back the same Reply and does not connect again.
    if (m_started) {
        return m_connected;
    }
    // No autospawn: a desktop starts its sound server itself; starting one of our own hides the fault.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        m_connected.set(unexpected(contextError()));
        return m_connected;
    }
    if (pa_threaded_mainloop_start(m_mainloop) < 0) {
        m_connected.set(unexpected(QStringLiteral("Cannot start the sound server main loop")));
        return m_connected;
    }
    // Set only after the thread has started, so Locker takes the lock from here on.
    m_started = true;
    return m_connected;
}

namespace {

// Nulls from libpulse become empty strings, which ServerInfo treats as "no default".
QString fromUtf8(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

bool contextReady(pa_context* context)
{
    return context && pa_context_get_state(context) == PA_CONTEXT_READY;
}

} // namespace

// One question to the server: answered from pulse's thread by the callback that start() hands to
// libpulse along with the request, or at once when there is no connection or libpulse refuses.
template <typename T, typename Start> PulseConnection::Reply<T> PulseConnection::query(Start start)
{
    Locker lock(*this);
    // Recorded in m_requests before any check, so even an early failure leaves the request owned
    // and the reply alive.
    auto* request = new TypedRequest<T>;
    m_requests.emplace_back(request);
    if (!contextReady(m_context)) {
        request->fail(QStringLiteral("Not connected to the sound server"));
        return request->reply;
    }
    // start runs while the lock is held, so the answer cannot be dispatched on pulse's thread
    // before query returns.
    pa_operation* op = start(request);
    if (!op) {
        request->fail(contextError());
    } else {
        // Drops only this reference; libpulse keeps the operation until its callback has run.
        pa_operation_unref(op);
    }
    return request->reply;
}

PulseConnection::Reply<PulseConnection::ServerInfo> PulseConnection::serverInfo()
{
    return query<ServerInfo>([this](TypedRequest<ServerInfo>* request) {
        return pa_context_get_server_info(
            m_context,
            [](pa_context*, const pa_server_info* info, void* userdata) {
                auto* self = static_cast<TypedRequest<ServerInfo>*>(userdata);
                if (!info) {
                    self->fail(QStringLiteral("The sound server sent no information"));
                    return;
                }
                self->reply.set(
                    ServerInfo{fromUtf8(info->default_sink_name), fromUtf8(info->default_source_name)});
            },
            request);
    });
}

PulseConnection::Reply<PulseConnection::SourceInfo> PulseConnection::sourceInfo(const QString& name)
{
    // name is captured by reference; start is called inside query, while name is still alive.
    return query<SourceInfo>([this, &name](TypedRequest<SourceInfo>* request) {
        return pa_context_get_source_info_by_name(
            m_context, name.toUtf8().constData(),
            [](pa_context* context, const pa_source_info* info, int eol, void* userdata) {
                auto* self = static_cast<TypedRequest<SourceInfo>*>(userdata);
                if (eol < 0) {
                    self->fail(errorText(pa_context_errno(context)));
                } else if (info) {
                    self->reply.set(SourceInfo{fromUtf8(info->name), info->sample_spec.rate,
                                               info->sample_spec.channels,
                                               info->monitor_of_sink != PA_INVALID_INDEX});
                } else {
                    self->fail(QStringLiteral("No such device")); // ignored when the answer came already
                }
            },
            request);
    });
}

PulseConnection::Reply<PulseConnection::SinkInfo> PulseConnection::sinkInfo(const QString& name)
{
    return query<SinkInfo>([this, &name](TypedRequest<SinkInfo>* request) {
        return pa_context_get_sink_info_by_name(
            m_context, name.toUtf8().constData(),
            [](pa_context* context, const pa_sink_info* info, int eol, void* userdata) {
                auto* self = static_cast<TypedRequest<SinkInfo>*>(userdata);
                if (eol < 0) {
                    self->fail(errorText(pa_context_errno(context)));
                } else if (info) {
                    self->reply.set(SinkInfo{fromUtf8(info->name), fromUtf8(info->monitor_source_name)});
                } else {
                    self->fail(QStringLiteral("No such device"));
                }
            },
            request);
    });
}

PulseConnection::Reply<bool> PulseConnection::record(const RecordSpec& spec, DataCallback onData,
                                                     FailureCallback onFailure)
{
    Locker lock(*this);
    auto* record = new RecordStream;
    // Owned by m_streams before any check, so every failure path still leaves a live ready reply.
    m_streams.emplace_back(record);
    record->channels = spec.channels;
    record->fragmentFrames = spec.fragmentFrames;
    record->onData = std::move(onData);
    record->onFailure = std::move(onFailure);
    if (!contextReady(m_context)) {
        record->ready.set(unexpected(QStringLiteral("Not connected to the sound server")));
        return record->ready;
    }
    const pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32NE, spec.sampleRate,
                                    static_cast<std::uint8_t>(spec.channels)};
    // The range check reads spec.channels, not the uint8 cast above it: 300 channels cast to 44
    // but are still rejected here.
    if (spec.channels < 1 || spec.channels > static_cast<int>(PA_CHANNELS_MAX) ||
        !pa_sample_spec_valid(&sampleSpec)) {
        record->ready.set(unexpected(errorText(PA_ERR_INVALID)));
        return record->ready;
    }
    pa_channel_map channelMap;
    // Builds a default channel layout for any channel count.
    pa_channel_map_init_extend(&channelMap, sampleSpec.channels, PA_CHANNEL_MAP_DEFAULT);
    record->stream = pa_stream_new(m_context, spec.streamName.toUtf8().constData(), &sampleSpec, &channelMap);
    if (!record->stream) {
        record->ready.set(unexpected(contextError()));
        return record->ready;
    }
    // Set before connecting, so READY cannot be missed.
    pa_stream_set_state_callback(record->stream, &RecordStream::onState, record);
    pa_stream_set_read_callback(record->stream, &RecordStream::onRead, record);
    pa_buffer_attr attr;
    // (uint32_t)-1 lets the server choose a value.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    // fragsize is in bytes: one float32 channel is 4 bytes a frame, so 1600 frames ask for 6400
    // bytes.
    attr.fragsize = spec.fragmentFrames > 0
                        ? static_cast<std::uint32_t>(pa_frame_size(&sampleSpec)) * spec.fragmentFrames
                        : static_cast<std::uint32_t>(-1);
    if (pa_stream_connect_record(record->stream, spec.device.toUtf8().constData(), &attr,
                                 PA_STREAM_ADJUST_LATENCY) < 0) {
        // The stream stays in record->stream even on failure; the destructor disconnects and
        // releases it.
        record->ready.set(unexpected(contextError()));
    }
    return record->ready;
}

} // namespace velnor
