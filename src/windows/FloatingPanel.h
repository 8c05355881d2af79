// A borderless panel that floats above ordinary windows on every desktop and, as a floating overlay, never
// takes the keyboard focus. A click-through panel is transparent to the mouse except over the regions its
// content reports (see ClickThrough): its X11 input shape is those regions, so the X server itself sends the
// pointer to the panel or to the window underneath, and a press on a scroll-only region is handed on.
#pragma once

#include "windows/ClickThroughRegions.h"
#include "windows/PanelChrome.h"

#include <QQuickView>
#include <QTimer>
#include <chrono>
#include <optional>

class QRect;

namespace velnor {

class FloatingPanel : public QQuickView {
    Q_OBJECT
    // True while the pointer is not over a region that takes the mouse (the window underneath gets it).
    Q_PROPERTY(bool ignoresMouseEvents READ ignoresMouseEvents NOTIFY ignoresMouseEventsChanged FINAL)

public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds handOffDuration{300};

    // The content is set afterwards (setSource). engine must not be null.
    FloatingPanel(QQmlEngine* engine, QSize size, PanelChrome chrome, bool isClickThrough,
                  bool disableWindowZoom);
    ~FloatingPanel() override;

    bool isClickThrough() const { return m_isClickThrough; }

    // The regions in effect; present only on a click-through panel.
    const ClickThroughRegions* clickThroughRegions() const { return m_host ? &*m_host : nullptr; }
    // Puts regions in effect: the input shape follows them at once (a click-through panel only).
    void setClickThroughRegions(const ClickThroughRegions& regions);
    // What this panel's own content last reported (put in effect by whoever routes reports).
    const ClickThroughRegions& reportedRegions() const { return m_reported; }

    bool ignoresMouseEvents() const { return m_ignoresMouseEvents; }

    // While tracking, the input shape is the regions in effect; otherwise it is empty.
    bool isTracking() const { return m_tracking; }
    void startTracking();
    void stopTracking();
    Clock::time_point clickPassthroughUntil() const { return m_clickPassthroughUntil; }

    // Collects the content's regions again once control returns to the event loop.
    void scheduleRegionReport();

Q_SIGNALS:
    void ignoresMouseEventsChanged();
    // The content's regions changed; see reportedRegions().
    void regionsReported();
    // The panel is about to close.
    void willClose();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void collectRegions();
    void applyInputShape();
    // Asks the server where the pointer is and updates ignoresMouseEvents.
    void updatePointerState();
    void setIgnoresMouseEvents(bool ignores);
    bool handingOff() const { return Clock::now() < m_clickPassthroughUntil; }
    void endHandOff();
    QList<QRect> inputRectangles() const;

    const bool m_isClickThrough;
    const bool m_disableWindowZoom;
    std::optional<ClickThroughRegions> m_host;
    ClickThroughRegions m_reported;
    // Ends a hand-off: the regions take the mouse again.
    QTimer m_handOffEnd;
    Clock::time_point m_clickPassthroughUntil = Clock::time_point::min();
    bool m_ignoresMouseEvents = false;
    bool m_tracking = false;
    bool m_reportPending = false;
    bool m_exposed = false;
    Qt::MouseButton m_handOffButton = Qt::NoButton;
};

} // namespace velnor
