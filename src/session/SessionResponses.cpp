/*
 * Turns the bodies of the backend's session replies into records. Each decode parses the body as a
 * JSON object, reads its keys through one JsonReader and turns the reader's error into a decoding
 * BackendError. A start reply gets one more check, on its session identifier, after decoding.
 */
#include "session/SessionResponses.h"

#include "account/JsonReader.h"

#include <algorithm>

namespace velnor {
namespace {

// Parses the body and fills a record through fill(reader, record); the first failure wins.
template <typename Record, typename Fill>
Expected<Record, BackendError> decodeRecord(const QByteArray& body, Fill fill)
{
    // A body that is not a JSON object fails here, with the parser's own error text, before any
    // key is read.
    auto object = JsonReader::parseObject(body);
    if (!object) {
        return unexpected(BackendError::decoding(object.error()));
    }
    JsonReader reader(*object);
    // Value-initialised, so fields that fill never sets hold zero or empty instead of
    // indeterminate values.
    Record record{};
    fill(reader, record);
    // The reader is checked once, after fill has made all its reads, so the fill lambdas need no
    // error handling between reads.
    if (!reader.ok()) {
        return unexpected(BackendError::decoding(reader.error()));
    }
    return record;
}

// The session identifier travels on in a request header of the relay and in the log: a control
// character (a line break above all) would let the reply write headers or lines of its own.
bool hasControlCharacter(const QString& text)
{
    // Other_Control is the Unicode Cc category (U+0000 to U+001F and U+007F to U+009F), so tab,
    // "\r" and "\n" are all rejected.
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

} // namespace

Expected<StartSessionResponse, BackendError> StartSessionResponse::decode(const QByteArray& body)
{
    auto decoded = decodeRecord<StartSessionResponse>(body, [](JsonReader& r, StartSessionResponse& out) {
        out.sessionId = r.string("session_id");
        out.startedAt = r.string("started_at");
        out.remainingQuotaMinutes = r.integer("remaining_quota_minutes");
    });
    // Only a successful decode is checked: "a\nb" passes the reader but fails here. A decode that
    // already failed keeps its own error.
    if (decoded && hasControlCharacter(decoded->sessionId)) {
        return unexpected(BackendError::decoding(
            QStringLiteral("dataCorrupted: \"session_id\" contains a control character")));
    }
    return decoded;
}

Expected<HeartbeatResponse, BackendError> HeartbeatResponse::decode(const QByteArray& body)
{
    return decodeRecord<HeartbeatResponse>(body, [](JsonReader& r, HeartbeatResponse& out) {
        out.activeSeconds = r.integer("active_seconds");
        out.remainingQuotaMinutes = r.integer("remaining_quota_minutes");
        out.forceEnded = r.boolean("force_ended");
    });
}

Expected<PauseResponse, BackendError> PauseResponse::decode(const QByteArray& body)
{
    return decodeRecord<PauseResponse>(body, [](JsonReader& r, PauseResponse& out) {
        out.status = r.string("status");
        out.activeSeconds = r.integer("active_seconds");
    });
}

Expected<ResumeResponse, BackendError> ResumeResponse::decode(const QByteArray& body)
{
    return decodeRecord<ResumeResponse>(
        body, [](JsonReader& r, ResumeResponse& out) { out.status = r.string("status"); });
}

Expected<EndSessionResponse, BackendError> EndSessionResponse::decode(const QByteArray& body)
{
    return decodeRecord<EndSessionResponse>(body, [](JsonReader& r, EndSessionResponse& out) {
        out.status = r.string("status");
        out.activeSeconds = r.integer("active_seconds");
        out.usedMinutesDelta = r.integer("used_minutes_delta");
        out.endedAt = r.string("ended_at");
        out.remainingQuotaMinutes = r.integer("remaining_quota_minutes");
    });
}

} // namespace velnor
