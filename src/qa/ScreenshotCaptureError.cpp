/*
 * Turns each kind into its text: the sizes for imageTooLarge, the platform's message for
 * platformError, fixed marked strings otherwise.
 */
#include "qa/ScreenshotCaptureError.h"

#include <QCoreApplication>

namespace velnor {

QString ScreenshotCaptureError::description() const
{
    switch (m_kind) {
    case Kind::imageTooLarge:
        return QStringLiteral("Screenshot too large (%1 bytes), limit %2").arg(m_actual).arg(m_limit);
    case Kind::noDisplay:
        return QStringLiteral(QT_TRANSLATE_NOOP("UserText", "No display found"));
    case Kind::captureFailed:
        return QStringLiteral(QT_TRANSLATE_NOOP("UserText", "Unable to capture screenshot"));
    case Kind::platformError:
        return m_message;
    }
    // Reached only for a value outside the enum.
    return {};
}

} // namespace velnor
