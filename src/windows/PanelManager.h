// The registry of open panels by name ("controlbar", "workspace", "settings"), where a new panel goes on the
// screen, and the operations the application runs on panels by name. Main thread only.
#pragma once

#include "windows/FloatingPanel.h"
#include "windows/PanelChrome.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>

namespace velnor {

// Where a new panel goes.
struct PanelPlacement {
    enum class Kind { rightOf, below, topCenter, center };
    Kind kind = Kind::center;
    QString anchor; // the registered panel for rightOf and below
    QString avoid;  // a registered panel the new one must not cover while it shows; empty for none

    static PanelPlacement rightOf(QString name) { return {Kind::rightOf, std::move(name), {}}; }
    static PanelPlacement below(QString name) { return {Kind::below, std::move(name), {}}; }
    static PanelPlacement topCenter() { return {Kind::topCenter, {}, {}}; }
    static PanelPlacement center() { return {Kind::center, {}, {}}; }
    PanelPlacement clearOf(QString name) const
    {
        PanelPlacement placement = *this;
        placement.avoid = std::move(name);
        return placement;
    }
};

// frame moved off avoid: unchanged when they do not meet, else beside avoid (right, left, below, above,
// gap apart) where that lies inside area; when no side has room, the place inside area that covers the
// least of avoid.
QRect frameClearOf(const QRect& frame, const QRect& avoid, const QRect& area, int gap);

class PanelManager : public QObject {
    Q_OBJECT

public:
    using PanelChrome = velnor::PanelChrome;

    explicit PanelManager(QObject* parent = nullptr);
    ~PanelManager() override;

    // The process's instance, created on first use.
    static PanelManager& shared();

    // The panel registered under name, or null.
    FloatingPanel* panel(const QString& name) const;
    QStringList names() const;
    // Registers panel under name (the manager owns it from now on) and watches it for close. A panel
    // registered before under the same name is released.
    void insert(const QString& name, FloatingPanel* panel);
    // Forgets the name and releases its panel.
    void remove(const QString& name);

    // The frame, in Qt's screen coordinates (y grows downwards), that a new panel of this size gets. Anchored
    // on the current frame of a registered panel; measured against the primary screen's available geometry
    // (the work area without panels and docks); not clamped to the screen, except that a frame moved off
    // placement.avoid stays inside the work area.
    QRect frame(const PanelPlacement& placement, int width, int height) const;

    // Moves the visible panel name off the visible panel other (see frameClearOf), within the screen's
    // available area.
    void keepClearOf(const QString& name, const QString& other);

    void bringToFront(const QString& name);
    void hide(const QString& name);
    // Hides a visible panel; otherwise brings it to front, or creates it with create() when none is
    // registered.
    void toggle(const QString& name, const std::function<void()>& create);
    // Closes the panel if there is one, then forgets the name.
    void closeAndRemove(const QString& name);

Q_SIGNALS:
    void panelsChanged();

private:
    void watchForClose(FloatingPanel* panel, const QString& name);
    void routeRegions(FloatingPanel* panel);

    QHash<QString, QPointer<FloatingPanel>> m_panels;
};

} // namespace velnor
