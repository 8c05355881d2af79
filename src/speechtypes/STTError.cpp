/*
 * Turns an error into its text. The four kinds that carry a detail put a fixed label in front of
 * it; the others return a fixed sentence.
 */
#include "speechtypes/STTError.h"

#include <QCoreApplication>

namespace velnor {

QString STTError::description() const
{
    switch (m_kind) {
    case Kind::connectionFailed:
        // An empty payload leaves only the label, as in "Connection failed: ".
        return QStringLiteral("Connection failed: ") + m_payload;
    case Kind::unsupportedProvider:
        return QStringLiteral("Unsupported ASR provider/model: ") + m_payload;
    case Kind::captureError:
        return QStringLiteral("Audio capture error: ") + m_payload;
    case Kind::invalidConfig:
        return QStringLiteral("Invalid configuration: ") + m_payload;
    case Kind::micPermissionDenied:
        // QT_TRANSLATE_NOOP only marks the text for extraction under the "UserText" context; the
        // string returned here is the English literal.
        return QStringLiteral(QT_TRANSLATE_NOOP(
            "UserText", "Microphone permission denied. Please choose a microphone as the default input in "
                        "your desktop's sound settings (PulseAudio or PipeWire)."));
    case Kind::screenCapturePermissionDenied:
        return QStringLiteral(QT_TRANSLATE_NOOP(
            "UserText", "Screen recording permission denied. The screen cannot be captured in this desktop "
                        "session; an X11 session allows it."));
    case Kind::connectionTimeout:
        return QStringLiteral(QT_TRANSLATE_NOOP("UserText", "Connection timeout"));
    case Kind::disconnected:
        return QStringLiteral(QT_TRANSLATE_NOOP("UserText", "WebSocket disconnected"));
    case Kind::noInputDevice:
        return QStringLiteral(QT_TRANSLATE_NOOP("UserText", "No microphone device found"));
    }
    // Reached only for a value outside the enumerators, and then the text is empty.
    return {};
}

} // namespace velnor
