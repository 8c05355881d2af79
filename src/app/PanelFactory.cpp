/*
 * Builds the floating panels from fixed specs. PanelSpec's presets give each panel its registry
 * name, size, placement relative to the other panels, click-through and zoom flags, and QML root
 * component. PanelFactory creates a single QQmlEngine on first need and shares it across panels,
 * loads each spec's root view into a FloatingPanel, then positions the panel through PanelManager
 * and registers it there.
 */
#include "app/PanelFactory.h"

#include "core/LogCategories.h"
#include "views/ViewsSetup.h"
#include "windows/ClickThrough.h"

#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Velnor_ViewsPlugin)

namespace velnor {
PanelSpec PanelSpec::controlBar()
{
    // Positional fields in declaration order: the control bar is not click-through and has window
    // zoom disabled.
    return {QStringLiteral("controlbar"),          QSize(500, 56), PanelPlacement::topCenter(), false, true,
            QStringLiteral("ControlBarWindowView")};
}

PanelSpec PanelSpec::workspace()
{
    // The workspace is the only click-through preset, and it is placed below the control bar.
    return {QStringLiteral("workspace"),
            QSize(1000, 500),
            PanelPlacement::below(QStringLiteral("controlbar")),
            true,
            false,
            QStringLiteral("WorkspaceWindowView")};
}

PanelSpec PanelSpec::settings()
{
    return {QStringLiteral("settings"),
            QSize(280, 400),
            PanelPlacement::rightOf(QStringLiteral("controlbar")).clearOf(QStringLiteral("workspace")),
            false,
            false,
            QStringLiteral("SettingsWindowView")};
}

PanelFactory::PanelFactory(PanelManager& panels, std::function<QAState*()> qaState)
    : m_panels(panels)
    , m_qaState(std::move(qaState))
{}

PanelFactory::~PanelFactory() = default;

QQmlEngine& PanelFactory::engine()
{
    // Type registration, the import path and the image providers are installed before any panel
    // can load QML. qaState is consulted only here.
    if (!m_engine) {
        m_engine = std::make_unique<QQmlEngine>();
        ClickThrough::registerQmlType();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        installViewImageProviders(*m_engine, m_qaState ? m_qaState() : nullptr);
    }
    return *m_engine;
}

FloatingPanel* PanelFactory::create(const PanelSpec& spec, const QVariantMap& properties)
{
    auto* panel = new FloatingPanel(&engine(), spec.size, PanelChrome::floatingOverlay, spec.isClickThrough,
                                    spec.disableWindowZoom);
    panel->setColor(Qt::transparent);
    panel->setTitle(QStringLiteral("Velnor"));
    // Set before setSource, so the root view is created with these values.
    panel->setInitialProperties(properties);
    panel->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Velnor/Views/%1.qml").arg(spec.rootView)));
    // On a load failure, the panel is deleted without being registered or positioned.
    if (!panel->rootObject()) {
        QStringList errors;
        for (const QQmlError& error : panel->errors()) {
            errors << error.toString();
        }
        qCCritical(lcAppDelegate, "Panel %s could not be loaded: %s", qUtf8Printable(spec.name),
                   qUtf8Printable(errors.join(QStringLiteral("; "))));
        delete panel;
        return nullptr;
    }
    // Only the top-left of the placement frame is used; the size comes from the spec.
    panel->setPosition(m_panels.frame(spec.placement, spec.size.width(), spec.size.height()).topLeft());
    m_panels.insert(spec.name, panel);
    m_panels.bringToFront(spec.name);
    return panel;
}

} // namespace velnor
