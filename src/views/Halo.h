// The halo a button wants drawn around it. The button sets it (Halo.radius, Halo.color); the glow effect
// that its layer makes, which sees only the layer's source item, reads it back (ViewRules.haloOf).
#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace velnor {

class Halo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("set as an attached property")
    QML_ATTACHED(velnor::Halo)
    // How far the halo reaches, in pixels.
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY changed FINAL)
    // Its colour, with the opacity it is drawn at.
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed FINAL)

public:
    using QObject::QObject;

    static Halo* qmlAttachedProperties(QObject* object) { return new Halo(object); }
    // The halo set on the object, or null when none was.
    static Halo* of(QObject* object);

    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

Q_SIGNALS:
    void changed();

private:
    qreal m_radius = 0;
    QColor m_color;
};

} // namespace velnor
