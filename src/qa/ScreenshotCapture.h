// A picture of the screen for the screenshot solve: the first screen in its device pixels, as PNG
// bytes shrunk step by step until they fit a byte limit. Called on the main thread, which takes the
// picture; the encoding and shrinking run on a worker thread.
#pragma once

#include "core/Expected.h"
#include "qa/ScreenshotCaptureError.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

namespace velnor {

// The PNG bytes of the first screen, at most maxBytes long.
QCoro::Task<Expected<QByteArray, ScreenshotCaptureError>> captureScreenshot(qint64 maxBytes);

// Returns png unchanged when it fits maxBytes; otherwise shrinks the picture at most six times,
// each time by sqrt(maxBytes / current size) × 0.95 held within 0.2 to 0.85, never below
// 320 × 180 pixels, until its PNG fits.
Expected<QByteArray, ScreenshotCaptureError> fitPNGToLimit(const QByteArray& png, qint64 maxBytes);

} // namespace velnor
