/*
 * Builds what the log and the user get about a listening session. A BackendError or an STTError
 * becomes a StartFailure. It holds a debug line naming the error family and kind, with the status
 * code when there is one, the description to show, and the two flags that unableToStart and the
 * session code read later. The alert builders give fixed English titles and messages. The
 * low-balance alert is made only for a small range of minutes.
 */
#include "session/SessionAlerts.h"

namespace velnor {
namespace {

// These are the names used in the debug line. A value outside the listed kinds falls through to an
// empty name.
QString kindName(BackendError::Kind kind)
{
    switch (kind) {
    case BackendError::Kind::Network:
        return QStringLiteral("network");
    case BackendError::Kind::Timeout:
        return QStringLiteral("timeout");
    case BackendError::Kind::Cancelled:
        return QStringLiteral("cancelled");
    case BackendError::Kind::Http:
        return QStringLiteral("http");
    case BackendError::Kind::Decoding:
        return QStringLiteral("decoding");
    case BackendError::Kind::SessionMissing:
        return QStringLiteral("sessionMissing");
    case BackendError::Kind::InvalidToken:
        return QStringLiteral("invalidToken");
    case BackendError::Kind::Storage:
        return QStringLiteral("storage");
    case BackendError::Kind::UnsafeHeader:
        return QStringLiteral("unsafeHeader");
    }
    return {};
}

QString kindName(STTError::Kind kind)
{
    switch (kind) {
    case STTError::Kind::connectionFailed:
        return QStringLiteral("connectionFailed");
    case STTError::Kind::unsupportedProvider:
        return QStringLiteral("unsupportedProvider");
    case STTError::Kind::captureError:
        return QStringLiteral("captureError");
    case STTError::Kind::invalidConfig:
        return QStringLiteral("invalidConfig");
    case STTError::Kind::micPermissionDenied:
        return QStringLiteral("micPermissionDenied");
    case STTError::Kind::screenCapturePermissionDenied:
        return QStringLiteral("screenCapturePermissionDenied");
    case STTError::Kind::connectionTimeout:
        return QStringLiteral("connectionTimeout");
    case STTError::Kind::disconnected:
        return QStringLiteral("disconnected");
    case STTError::Kind::noInputDevice:
        return QStringLiteral("noInputDevice");
    }
    return {};
}

// The backend says so with the status 402, or with the error code "quota_exhausted" (in any case)
// in its reply.
bool isQuotaExhausted(const BackendError& error)
{
    if (error.kind() != BackendError::Kind::Http) {
        return false;
    }
    // A 402 counts whatever the body says. A 403 whose body contains "QUOTA_EXHAUSTED" also
    // counts. A non-HTTP error never counts, even with that text in its body.
    return error.statusCode() == 402 ||
           QString::fromUtf8(error.body()).contains(QLatin1String("quota_exhausted"), Qt::CaseInsensitive);
}

} // namespace

StartFailure StartFailure::from(const BackendError& error)
{
    QString kind = kindName(error.kind());
    // A status of 0 adds nothing. An HTTP 500 gives "BackendError.http(500): …", while a network
    // error with no status gives "BackendError.network: …".
    if (error.statusCode() != 0) {
        kind += QStringLiteral("(%1)").arg(error.statusCode());
    }
    // A backend failure is never a transcription failure, so no transcription reset follows it.
    return {QStringLiteral("BackendError.%1: %2").arg(kind, error.description()), error.description(), false,
            isQuotaExhausted(error)};
}

StartFailure StartFailure::from(const STTError& error)
{
    // quotaExhausted keeps its default of false, and transcriptionFailed is set so the caller
    // stops the transcription service.
    return {QStringLiteral("STTError.%1: %2").arg(kindName(error.kind()), error.description()),
            error.description(), true};
}

std::optional<UserFacingAlert> SessionAlerts::lowTimeBalance(qint64 minutes)
{
    // The range is 1 to 9 inclusive. For example, 0 or 10 give nothing, and 5 gives "You have
    // about 5 minutes left."
    if (minutes < 1 || minutes > 9) {
        return std::nullopt;
    }
    const QString message = QStringLiteral("You have about %1 minutes left.").arg(minutes);
    return UserFacingAlert::make(QStringLiteral("Low Time Balance"), message);
}

UserFacingAlert SessionAlerts::unableToStart(const StartFailure& failure)
{
    // A refusal for want of time replaces the backend's own description with a fixed message.
    if (failure.quotaExhausted) {
        return UserFacingAlert::make(
            QStringLiteral("Unable to Start"),
            QStringLiteral("Your time balance is insufficient. Please upgrade or wait for renewal."));
    }
    // Any other failure shows its description after "Error: ".
    const QString message = QStringLiteral("Error: %1").arg(failure.description);
    return UserFacingAlert::make(QStringLiteral("Unable to Start"), message);
}

UserFacingAlert SessionAlerts::connectionLost()
{
    return UserFacingAlert::make(QStringLiteral("Session Ended"),
                                 QStringLiteral("Lost connection to the server."));
}

UserFacingAlert SessionAlerts::quotaExhausted()
{
    return UserFacingAlert::make(QStringLiteral("Session Ended"),
                                 QStringLiteral("Your time quota has been exhausted."));
}

UserFacingAlert SessionAlerts::endedByServer()
{
    return UserFacingAlert::make(QStringLiteral("Session Ended"),
                                 QStringLiteral("The session was ended by the server."));
}

} // namespace velnor
