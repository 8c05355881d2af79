#include "windows/FloatingPanel.h"

#include "platform/DesktopSession.h"
#include "windows/ClickThrough.h"
#include "windows/X11.h"

#include <QCursor>
#include <QMouseEvent>
#include <QProcessEnvironment>
#include <QQuickItem>
#include <QSurfaceFormat>

namespace velnor {

FloatingPanel::FloatingPanel(QQmlEngine* engine, QSize size, PanelChrome chrome, bool isClickThrough,
                             bool disableWindowZoom)
    : QQuickView(engine, nullptr)
    , m_isClickThrough(isClickThrough)
    , m_disableWindowZoom(disableWindowZoom)
{
    ClickThrough::registerQmlType();

    // A tool window of an application that is not active is hidden by KWin (its utility windows go with
    // their application's focus); through XWayland the panels are plain windows that stay off the taskbar
    // by their states.
    const bool waylandSession =
        DesktopEnvironment::from(QProcessEnvironment::systemEnvironment()).isWaylandSession();
    Qt::WindowFlags flags =
        (waylandSession ? Qt::Window : Qt::Tool) | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if (chrome == PanelChrome::floatingOverlay)
        flags |= Qt::WindowDoesNotAcceptFocus;
    setFlags(flags);

    QSurfaceFormat surface = format();
    surface.setAlphaBufferSize(8);
    setFormat(surface);
    setColor(Qt::transparent);

    // Fixed size: the window manager offers no resizing when the minimum and maximum agree.
    resize(size);
    setMinimumSize(size);
    setMaximumSize(size);
    setResizeMode(QQuickView::SizeRootObjectToView);

    // Precise: a coarse timer may fire early, before the press handed on has reached the window underneath.
    m_handOffEnd.setSingleShot(true);
    m_handOffEnd.setTimerType(Qt::PreciseTimer);
    connect(&m_handOffEnd, &QTimer::timeout, this, &FloatingPanel::endHandOff);

    create();
    if (m_isClickThrough) {
        m_host.emplace();
        applyInputShape();
        setIgnoresMouseEvents(true);
    }
}

FloatingPanel::~FloatingPanel()
{
    m_handOffEnd.stop();
}

void FloatingPanel::setIgnoresMouseEvents(bool ignores)
{
    if (ignores == m_ignoresMouseEvents)
        return;
    m_ignoresMouseEvents = ignores;
    Q_EMIT ignoresMouseEventsChanged();
}

void FloatingPanel::setClickThroughRegions(const ClickThroughRegions& regions)
{
    if (!m_host || (regions.interactiveRects == m_host->interactiveRects &&
                    regions.scrollOnlyRects == m_host->scrollOnlyRects))
        return;
    *m_host = regions;
    applyInputShape();
    updatePointerState();
}

// The regions in device pixels, each rounded outwards so that a region's edge pixels take the mouse too.
QList<QRect> FloatingPanel::inputRectangles() const
{
    QList<QRect> rects;
    if (!m_tracking || !m_host || handingOff())
        return rects;
    const qreal ratio = devicePixelRatio();
    for (const QList<QRectF>* list : {&m_host->interactiveRects, &m_host->scrollOnlyRects}) {
        for (const QRectF& r : *list) {
            const QRect device = QRectF(r.topLeft() * ratio, r.size() * ratio).normalized().toAlignedRect();
            if (!device.isEmpty())
                rects.append(device);
        }
    }
    return rects;
}

void FloatingPanel::applyInputShape()
{
    if (m_isClickThrough)
        x11::setInputRectangles(uint32_t(winId()), inputRectangles());
}

void FloatingPanel::startTracking()
{
    if (!m_isClickThrough)
        return;
    m_tracking = true;
    applyInputShape();
    updatePointerState();
}

void FloatingPanel::stopTracking()
{
    if (!m_isClickThrough)
        return;
    m_tracking = false;
    applyInputShape();
    setIgnoresMouseEvents(true);
}

// Called when the shape changes and when the server reports the pointer entering or leaving the shape, never
// on a clock: the server decides where each pointer event goes by itself.
void FloatingPanel::updatePointerState()
{
    if (!m_isClickThrough || !m_host)
        return;
    if (!m_tracking || !isVisible() || handingOff()) {
        setIgnoresMouseEvents(true);
        return;
    }
    const std::optional<QPoint> pointer = x11::pointerPosition();
    const QPointF global = pointer ? QPointF(*pointer) / devicePixelRatio() : QPointF(QCursor::pos(screen()));
    const QPointF p = global - QPointF(position());
    setIgnoresMouseEvents(!(m_host->interactiveHit(p) || m_host->scrollOnlyHit(p)));
}

void FloatingPanel::endHandOff()
{
    applyInputShape();
    updatePointerState();
}

void FloatingPanel::scheduleRegionReport()
{
    if (m_reportPending)
        return;
    m_reportPending = true;
    QMetaObject::invokeMethod(this, &FloatingPanel::collectRegions, Qt::QueuedConnection);
}

void FloatingPanel::collectRegions()
{
    m_reportPending = false;
    ClickThroughRegions now;
    ClickThrough::collect(contentItem(), now.interactiveRects, now.scrollOnlyRects);
    if (now.interactiveRects == m_reported.interactiveRects &&
        now.scrollOnlyRects == m_reported.scrollOnlyRects)
        return;
    m_reported = now;
    Q_EMIT regionsReported();
}

namespace {

// Above other windows as well: Qt asks for it with the stays-on-top flag only as it maps the window, and
// KWin lays a window that takes no focus below the active one unless it is asked again once mapped.
const QList<QByteArray> panelStates = {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY",
                                       "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"};

} // namespace

void FloatingPanel::showEvent(QShowEvent* event)
{
    // Sent before the window is mapped, so the window manager reads these states when it maps it.
    x11::addNetWmStatesBeforeMap(uint32_t(winId()), panelStates);
    QQuickView::showEvent(event);
    if (m_isClickThrough)
        startTracking();
}

void FloatingPanel::hideEvent(QHideEvent* event)
{
    QQuickView::hideEvent(event);
    if (m_isClickThrough)
        stopTracking();
}

void FloatingPanel::exposeEvent(QExposeEvent* event)
{
    QQuickView::exposeEvent(event);
    // The window manager copies the input shape to its frame only when told the shape changed, not when it
    // maps the window: set it again once mapped, or the frame would take the clicks the window lets through.
    if (m_isClickThrough && isExposed() && !m_exposed)
        applyInputShape();
    // A window manager that was still withdrawing the window from an earlier hide may have dropped the states
    // set before mapping; asking again once mapped is harmless.
    if (isExposed() && !m_exposed) {
        x11::requestNetWmStates(uint32_t(winId()), panelStates);
        // Once in a while Qt misses where the window manager put the frame on mapping and keeps the origin as
        // the window's position, which would misplace every hit test and every panel placed beside this one.
        // Moving to where the window really is makes the manager confirm the position.
        if (const std::optional<QPoint> real = x11::rootPosition(uint32_t(winId()))) {
            const QPoint p = (QPointF(*real) / devicePixelRatio()).toPoint();
            if (p != position())
                setPosition(p);
        }
    }
    m_exposed = isExposed();
}

void FloatingPanel::closeEvent(QCloseEvent* event)
{
    QQuickView::closeEvent(event);
    if (event->isAccepted())
        Q_EMIT willClose();
}

void FloatingPanel::mousePressEvent(QMouseEvent* event)
{
    const bool handOffButton = event->button() == Qt::LeftButton || event->button() == Qt::RightButton;
    if (!m_isClickThrough || !m_host || !handOffButton) {
        QQuickView::mousePressEvent(event);
        return;
    }
    m_handOffButton = Qt::NoButton;
    const QPointF p = event->position();
    if (!m_host->scrollOnlyHit(p) || m_host->interactiveHit(p)) {
        QQuickView::mousePressEvent(event);
        return;
    }
    // A press on a scroll-only area belongs to the window underneath: become transparent, give up the
    // implicit grab of this press (or the user's release would still come here) and press again there. When
    // the user still holds the button, the press is only posted after a release, since the server drops a
    // press of a button that is already down; when the release came first it is queued here and passed on.
    m_clickPassthroughUntil = Clock::now() + handOffDuration;
    applyInputShape();
    setIgnoresMouseEvents(true);
    m_handOffEnd.start(handOffDuration);
    m_handOffButton = event->button();
    x11::ungrabPointer();
    const QPoint root = (event->globalPosition() * devicePixelRatio()).toPoint();
    const uint8_t button = event->button() == Qt::LeftButton ? 1 : 3;
    x11::fakeButton(false, button, root);
    x11::fakeButton(true, button, root);
    event->accept();
}

void FloatingPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_handOffButton == Qt::NoButton || event->button() != m_handOffButton) {
        QQuickView::mouseReleaseEvent(event);
        return;
    }
    // The user's release of a handed-off press, delivered here before the hand-off: it belongs underneath
    // too.
    m_handOffButton = Qt::NoButton;
    const QPoint root = (event->globalPosition() * devicePixelRatio()).toPoint();
    x11::fakeButton(false, event->button() == Qt::LeftButton ? 1 : 3, root);
    event->accept();
}

bool FloatingPanel::event(QEvent* event)
{
    const bool handled = QQuickView::event(event);
    // The pointer crossed the edge of the input shape.
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave)
        updatePointerState();
    // Maximise and full-screen requests leave a panel that refuses zoom as it was.
    if (event->type() == QEvent::WindowStateChange && m_disableWindowZoom &&
        (windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        setWindowStates(Qt::WindowNoState);
    }
    return handled;
}

} // namespace velnor
