/*
 * Answers image requests by comparing the requested id with the key of the QAState's current
 * thumbnail preview and copying that preview's image on a match. A mismatch, no preview or a
 * destroyed state all give a null image.
 */
#include "views/ThumbnailImageProvider.h"

#include "qa/QAState.h"

namespace velnor {

ThumbnailImageProvider::ThumbnailImageProvider(QAState* qaState)
    : QQuickImageProvider(QQuickImageProvider::Image)
    , m_qaState(qaState)
{}

QImage ThumbnailImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    QImage image;
    // m_qaState is a QPointer and becomes null once the state is destroyed, so a late request gets
    // a null image.
    if (m_qaState && m_qaState->thumbnailPreview() && m_qaState->thumbnailPreview()->key() == id)
        image = m_qaState->thumbnailPreview()->image;
    // The image is scaled to fit inside the requested box with its aspect ratio kept; for example,
    // 1600x900 asked at 400x400 comes back as 400x225.
    if (!image.isNull() && requestedSize.isValid())
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // The size reported is that of the image actually returned, which is 0x0 for a null one.
    if (size)
        *size = image.size();
    return image;
}

} // namespace velnor
