/*
 * Registers panels by name, holding each in a QPointer so a panel deleted elsewhere reads as
 * absent, and places new panels against the primary screen's work area and other registered
 * panels. Registering a panel wires its region reports, which are applied only to the workspace,
 * and its closing, which removes it from the registry on a later turn of the event loop. Replacing
 * or removing a name deletes the old panel later; the manager's destructor deletes the survivors
 * at once.
 */
#include "windows/PanelManager.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace velnor {

namespace {

const QString workspaceName = QStringLiteral("workspace");
constexpr int gap = 8;
constexpr int topMargin = 12;

} // namespace

PanelManager::PanelManager(QObject* parent)
    : QObject(parent)
{}

PanelManager::~PanelManager()
{
    for (const QPointer<FloatingPanel>& p : std::as_const(m_panels))
        delete p.data();
}

PanelManager& PanelManager::shared()
{
    // Lives until the process ends: panels must not outlive the platform they are windows of, so it is never
    // parented to the application object, whose children are deleted after the platform is gone.
    static PanelManager* instance = new PanelManager;
    return *instance;
}

FloatingPanel* PanelManager::panel(const QString& name) const
{
    return m_panels.value(name).data();
}

QStringList PanelManager::names() const
{
    // Names whose panel was already deleted are skipped, and the sort makes the order independent
    // of the hash.
    QStringList result;
    for (auto it = m_panels.cbegin(); it != m_panels.cend(); ++it) {
        if (it.value())
            result.append(it.key());
    }
    result.sort();
    return result;
}

void PanelManager::insert(const QString& name, FloatingPanel* panel)
{
    // Registering the same panel again keeps it; a different panel under that name is deleted once
    // control returns to the event loop.
    QPointer<FloatingPanel> previous = m_panels.value(name);
    m_panels.insert(name, panel);
    if (previous && previous != panel)
        previous->deleteLater();
    // Connections from an earlier registration are dropped first, so registering again never
    // doubles the region and close handlers.
    disconnect(panel, nullptr, this, nullptr);
    watchForClose(panel, name);
    connect(panel, &FloatingPanel::regionsReported, this, [this, panel] { routeRegions(panel); });
    // Regions already reported are applied now rather than at the next report.
    routeRegions(panel);
    Q_EMIT panelsChanged();
}

void PanelManager::remove(const QString& name)
{
    QPointer<FloatingPanel> previous = m_panels.take(name);
    if (previous)
        previous->deleteLater();
    // Emitted even when the name was not registered.
    Q_EMIT panelsChanged();
}

// Region reports reach only the panel registered as the workspace.
void PanelManager::routeRegions(FloatingPanel* panel)
{
    if (m_panels.value(workspaceName) != panel)
        return;
    panel->setClickThroughRegions(panel->reportedRegions());
}

void PanelManager::watchForClose(FloatingPanel* panel, const QString& name)
{
    QPointer<PanelManager> self(this);
    QPointer<FloatingPanel> watched(panel);
    connect(panel, &FloatingPanel::willClose, this, [self, watched, name] {
        // Removal waits for the event loop so the panel is not deleted while still closing; the
        // QPointers make it harmless if the manager or panel went away meanwhile.
        QMetaObject::invokeMethod(
            qApp,
            [self, watched, name] {
                // A replacement registered meanwhile under the same name stays.
                if (self && watched && self->m_panels.value(name) == watched)
                    self->remove(name);
            },
            Qt::QueuedConnection);
    });
}

QRect PanelManager::frame(const PanelPlacement& placement, int width, int height) const
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QRect(0, 0, width, height);
    const QRectF v = screen->availableGeometry();
    const qreal midX = v.x() + v.width() / 2.0;
    const qreal midY = v.y() + v.height() / 2.0;
    qreal x = midX - width / 2.0;
    qreal y = midY - height / 2.0;

    // An unknown or deleted anchor leaves the frame centred; below keeps the centred x.
    const FloatingPanel* anchor = placement.anchor.isEmpty() ? nullptr : panel(placement.anchor);
    switch (placement.kind) {
    case PanelPlacement::Kind::rightOf:
        if (anchor) {
            const QRect a = anchor->geometry();
            x = a.x() + a.width() + gap;
            y = a.y();
        }
        break;
    case PanelPlacement::Kind::below:
        if (anchor) {
            const QRect a = anchor->geometry();
            y = a.y() + a.height() + gap;
        }
        break;
    case PanelPlacement::Kind::topCenter:
        y = v.y() + topMargin;
        break;
    case PanelPlacement::Kind::center:
        break;
    }
    // Example: a 400×300 panel on a 1920×1080 work area at the origin, centred, lands at (760,
    // 390).
    QRect result(int(std::lround(x)), int(std::lround(y)), width, height);
    const FloatingPanel* avoid = placement.avoid.isEmpty() ? nullptr : panel(placement.avoid);
    if (avoid && avoid->isVisible())
        result = frameClearOf(result, avoid->geometry(), v.toRect(), gap);
    return result;
}

void PanelManager::keepClearOf(const QString& name, const QString& other)
{
    FloatingPanel* moved = panel(name);
    const FloatingPanel* avoid = panel(other);
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Nothing moves unless both panels exist and are visible and there is a primary screen.
    if (!moved || !avoid || !screen || !moved->isVisible() || !avoid->isVisible())
        return;
    moved->setPosition(
        frameClearOf(moved->geometry(), avoid->geometry(), screen->availableGeometry(), gap).topLeft());
}

QRect frameClearOf(const QRect& frame, const QRect& avoid, const QRect& area, int gap)
{
    if (!frame.intersects(avoid))
        return frame;
    const QSize size = frame.size();
    const QList<QPoint> sides{
        {avoid.x() + avoid.width() + gap, frame.y()},
        {avoid.x() - gap - size.width(), frame.y()},
        {frame.x(), avoid.y() + avoid.height() + gap},
        {frame.x(), avoid.y() - gap - size.height()},
    };
    // Inside the area, as near the wanted place as the area lets it be.
    const auto inside = [&](QPoint at) {
        const int x =
            std::clamp(at.x(), area.left(), std::max(area.left(), area.x() + area.width() - size.width()));
        const int y =
            std::clamp(at.y(), area.top(), std::max(area.top(), area.y() + area.height() - size.height()));
        return QRect(QPoint(x, y), size);
    };
    // Overlap is compared as an area in 64 bits so large rectangles cannot overflow; an empty
    // intersection counts 0.
    const auto covered = [&](const QRect& r) {
        const QRect both = r.intersected(avoid);
        return qint64(both.width()) * both.height();
    };
    // The clamped wanted place is the first choice, so if every side overlaps more, the frame
    // moves only as far as the area forces. Sides go right, left, below, above; an earlier side
    // wins ties. Example: frame (100,100) 400×300, avoid (200,150) 300×200, gap 8: right gives
    // (508,100), which overlaps nothing and is taken at once.
    QRect best = inside(frame.topLeft());
    for (const QPoint& at : sides) {
        const QRect candidate = inside(at);
        if (covered(candidate) < covered(best))
            best = candidate;
        if (covered(best) == 0)
            break;
    }
    return best;
}

void PanelManager::bringToFront(const QString& name)
{
    if (FloatingPanel* p = panel(name)) {
        p->show();
        p->raise();
    }
}

void PanelManager::hide(const QString& name)
{
    if (FloatingPanel* p = panel(name))
        p->hide();
}

void PanelManager::toggle(const QString& name, const std::function<void()>& create)
{
    FloatingPanel* p = panel(name);
    // A visible panel hides, a hidden one is shown and raised, and only a missing name calls
    // create.
    if (p && p->isVisible())
        p->hide();
    else if (p)
        bringToFront(name);
    else if (create)
        create();
}

void PanelManager::closeAndRemove(const QString& name)
{
    // The name is removed at once, so any queued removal from watchForClose then finds it gone and
    // does nothing.
    if (FloatingPanel* p = panel(name))
        p->close();
    remove(name);
}

} // namespace velnor
