#include "speechtypes/STTError.h"

namespace velnor {

QString STTError::description() const
{
    switch (m_kind) {
    case Kind::connectionFailed:
        return QStringLiteral("Connection failed: ") + m_payload;
    case Kind::unsupportedProvider:
        return QStringLiteral("Unsupported ASR provider/model: ") + m_payload;
    case Kind::captureError:
        return QStringLiteral("Audio capture error: ") + m_payload;
    case Kind::invalidConfig:
        return QStringLiteral("Invalid configuration: ") + m_payload;
    case Kind::micPermissionDenied:
        return QStringLiteral("Microphone permission denied. Please grant permission in System Preferences.");
    case Kind::screenCapturePermissionDenied:
        return QStringLiteral("Screen recording permission denied. Please grant permission in System Preferences.");
    case Kind::connectionTimeout:
        return QStringLiteral("Connection timeout");
    case Kind::disconnected:
        return QStringLiteral("WebSocket disconnected");
    case Kind::noInputDevice:
        return QStringLiteral("No microphone device found");
    }
    return {};
}

} // namespace velnor
