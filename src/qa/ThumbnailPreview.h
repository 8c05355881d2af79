// The short-lived picture of the screenshot that was just sent, shown while its answer starts.
#pragma once

#include <QImage>
#include <QMetaType>
#include <QObject>
#include <QUuid>

namespace velnor {

struct ThumbnailPreview {
    Q_GADGET
    Q_PROPERTY(QUuid id MEMBER id CONSTANT FINAL)
    Q_PROPERTY(QImage image MEMBER image CONSTANT FINAL)
    // The id as text: the key under which the views' image provider serves the picture.
    Q_PROPERTY(QString key READ key CONSTANT FINAL)

public:
    QUuid id; // a fresh one per preview: a hide timer only ever hides its own preview
    QImage image;

    QString key() const { return id.toString(QUuid::WithoutBraces); }
};

} // namespace velnor
