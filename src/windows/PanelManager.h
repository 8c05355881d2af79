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

    static PanelPlacement rightOf(QString name) { return {Kind::rightOf, std::move(name)}; }
    static PanelPlacement below(QString name) { return {Kind::below, std::move(name)}; }
    static PanelPlacement topCenter() { return {Kind::topCenter, {}}; }
    static PanelPlacement center() { return {Kind::center, {}}; }
};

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
    // (the work area without panels and docks); not clamped to the screen.
    QRect frame(const PanelPlacement& placement, int width, int height) const;

    void bringToFront(const QString& name);
    void orderOut(const QString& name);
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
