// Serves the screenshot thumbnail of a QAState to QML images: "image://thumbnail/<key>" is the picture of the
// preview on show with that key, and nothing once another preview (or none) is on show. Reads the state on
// the thread that asks, so the images that use it load synchronously (on the main thread).
#pragma once

#include <QPointer>
#include <QQuickImageProvider>

namespace velnor {

class QAState;

class ThumbnailImageProvider : public QQuickImageProvider {
public:
    static inline const QString kProviderId = QStringLiteral("thumbnail");

    explicit ThumbnailImageProvider(QAState* qaState);

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

private:
    QPointer<QAState> m_qaState;
};

} // namespace velnor
