/*
 * Attached halo settings for QML items: setting the radius or the colour emits the single changed
 * signal, and only when the value really differs.
 */
#include "views/Halo.h"

#include <QtQml/qqml.h>

namespace velnor {

Halo* Halo::of(QObject* object)
{
    // false means no Halo is created here, so an object that never set one gives null.
    return object ? qobject_cast<Halo*>(qmlAttachedPropertiesObject<Halo>(object, false)) : nullptr;
}

void Halo::setRadius(qreal radius)
{
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    Q_EMIT changed();
}

void Halo::setColor(const QColor& color)
{
    if (m_color == color)
        return;
    m_color = color;
    Q_EMIT changed();
}

} // namespace velnor
