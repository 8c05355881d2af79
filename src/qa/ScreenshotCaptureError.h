// Why a screenshot could not be taken or brought under its byte limit; each case has a fixed text
// that is shown to the user and logged as is.
#pragma once

#include <QString>
#include <QtGlobal>

namespace velnor {

class ScreenshotCaptureError {
public:
    enum class Kind {
        imageTooLarge,
        noDisplay,
        captureFailed,
        // The display server cannot give us the screen; the text says why.
        platformError,
    };

    static ScreenshotCaptureError imageTooLarge(qint64 limit, qint64 actual)
    {
        return {Kind::imageTooLarge, limit, actual, {}};
    }
    static ScreenshotCaptureError noDisplay() { return {Kind::noDisplay, 0, 0, {}}; }
    static ScreenshotCaptureError captureFailed() { return {Kind::captureFailed, 0, 0, {}}; }
    static ScreenshotCaptureError platformError(QString message)
    {
        return {Kind::platformError, 0, 0, message};
    }

    ScreenshotCaptureError() = default;

    Kind kind() const { return m_kind; }
    // Of imageTooLarge: the byte limit and the size of the last PNG made.
    qint64 limit() const { return m_limit; }
    qint64 actual() const { return m_actual; }
    // The user-facing text.
    QString description() const;

    friend bool operator==(const ScreenshotCaptureError&, const ScreenshotCaptureError&) = default;

private:
    ScreenshotCaptureError(Kind kind, qint64 limit, qint64 actual, QString message)
        : m_kind(kind)
        , m_limit(limit)
        , m_actual(actual)
        , m_message(std::move(message))
    {}

    Kind m_kind = Kind::captureFailed;
    qint64 m_limit = 0;
    qint64 m_actual = 0;
    QString m_message;
};

} // namespace velnor
