// The one error type of speech recognition and audio capture; each case has a fixed text that is
// shown to the user and logged as is.
#pragma once

#include <QString>

namespace velnor {

class STTError {
public:
    enum class Kind {
        connectionFailed,
        unsupportedProvider,
        captureError,
        invalidConfig,
        micPermissionDenied,
        screenCapturePermissionDenied,
        connectionTimeout,
        disconnected,
        noInputDevice,
    };

    static STTError connectionFailed(QString detail) { return {Kind::connectionFailed, std::move(detail)}; }
    static STTError unsupportedProvider(QString detail)
    {
        return {Kind::unsupportedProvider, std::move(detail)};
    }
    static STTError captureError(QString detail) { return {Kind::captureError, std::move(detail)}; }
    static STTError invalidConfig(QString detail) { return {Kind::invalidConfig, std::move(detail)}; }
    static STTError micPermissionDenied() { return {Kind::micPermissionDenied, {}}; }
    static STTError screenCapturePermissionDenied() { return {Kind::screenCapturePermissionDenied, {}}; }
    static STTError connectionTimeout() { return {Kind::connectionTimeout, {}}; }
    static STTError disconnected() { return {Kind::disconnected, {}}; }
    static STTError noInputDevice() { return {Kind::noInputDevice, {}}; }

    STTError() = default;

    Kind kind() const { return m_kind; }
    // The text that goes with connectionFailed, unsupportedProvider, captureError and invalidConfig.
    const QString& payload() const { return m_payload; }
    // The user-facing text.
    QString description() const;

    friend bool operator==(const STTError&, const STTError&) = default;

private:
    STTError(Kind kind, QString payload)
        : m_kind(kind)
        , m_payload(std::move(payload))
    {}

    Kind m_kind = Kind::disconnected;
    QString m_payload;
};

} // namespace velnor
