// The state of a metered listening session: idle, recording, or paused (the backend session stays
// open, audio is held back).
#pragma once

#include <QObject>
#include <QString>

namespace velnor {
namespace recording {
Q_NAMESPACE

enum class RecordingState { idle, recording, paused };
Q_ENUM_NS(RecordingState)

} // namespace recording

using recording::RecordingState;

// "idle", "recording" or "paused", as logged.
inline QString toString(RecordingState state)
{
    switch (state) {
    case RecordingState::idle:
        return QStringLiteral("idle");
    case RecordingState::recording:
        return QStringLiteral("recording");
    case RecordingState::paused:
        return QStringLiteral("paused");
    }
    return {};
}

} // namespace velnor
