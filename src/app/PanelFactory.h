// Makes the three panels: one QML engine for all of them, each panel's root view loaded with its
// inputs as initial properties, registered in the panel registry, and the root view's action signals
// handed to the controller. Main thread only.
#pragma once

#include "windows/PanelManager.h"

#include <QQmlEngine>
#include <QSize>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace velnor {

class QAState;

// What kind of panel a name is.
struct PanelSpec {
    QString name;
    QSize size;
    PanelPlacement placement;
    bool isClickThrough = false;
    bool disableWindowZoom = false;
    QString rootView; // a component of the views' module

    static PanelSpec controlBar();
    static PanelSpec workspace();
    static PanelSpec settings();
};

class PanelFactory {
public:
    // qaState gives the answer state whose thumbnail the engine's image provider serves; asked once,
    // when the engine is made.
    PanelFactory(PanelManager& panels, std::function<QAState*()> qaState);
    ~PanelFactory();

    // Made on first use.
    QQmlEngine& engine();

    // Creates the panel, registers it under its name and brings it to the front. Null (and logged) when
    // the root view cannot be loaded.
    FloatingPanel* create(const PanelSpec& spec, const QVariantMap& properties);

private:
    PanelManager& m_panels;
    std::function<QAState*()> m_qaState;
    std::unique_ptr<QQmlEngine> m_engine;
};

} // namespace velnor
