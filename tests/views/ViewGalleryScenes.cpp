#include "ViewGalleryScenes.h"

#include "ViewTestKit.h"
#include "config/ASRRuntimeConfigStore.h"
#include "qa/QAState.h"
#include "session/UserFacingAlert.h"
#include "speech/TranscriptModel.h"
#include "views/ControlBarMotion.h"
#include "windows/FloatingPanel.h"
#include "windows/PanelManager.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QScreen>
#include <QSettings>
#include <QTimer>

namespace velnor::test {

GalleryScene::GalleryScene()
    : m_qa(std::make_unique<QAState>())
    , m_transcripts(std::make_unique<TranscriptModel>())
{
    prepareViewEngine(m_engine);
    m_config = std::make_unique<ASRRuntimeConfigStore>(
        std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
}

GalleryScene::~GalleryScene()
{
    PanelManager::shared().closeAndRemove(QStringLiteral("controlbar"));
    PanelManager::shared().closeAndRemove(QStringLiteral("workspace"));
    PanelManager::shared().closeAndRemove(QStringLiteral("settings"));
}

FloatingPanel* GalleryScene::makePanel(const QString& name, QSize size, bool clickThrough,
                                       const QString& qmlType, const QVariantMap& properties, QString* error)
{
    auto* panel = new FloatingPanel(&m_engine, size, PanelChrome::floatingOverlay, clickThrough, false);
    panel->setColor(Qt::transparent);
    panel->setInitialProperties(properties);
    panel->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Velnor/Views/%1.qml").arg(qmlType)));
    if (!panel->rootObject()) {
        QStringList texts;
        for (const QQmlError& e : panel->errors())
            texts.append(e.toString());
        *error = texts.join(QLatin1Char('\n'));
        delete panel;
        return nullptr;
    }
    PanelManager::shared().insert(name, panel);
    return panel;
}

bool GalleryScene::build(const QString& state, QString* error)
{
    m_state = state;
    const QVariant session = QVariant::fromValue<QObject*>(&m_session);
    const QVariant qa = QVariant::fromValue(m_qa.get());
    if (state.startsWith(QLatin1String("controlbar-"))) {
        const bool signedIn = state != QLatin1String("controlbar-signedout");
        if (state == QLatin1String("controlbar-recording") ||
            state == QLatin1String("controlbar-collapsed")) {
            m_session.setState(1);
            m_session.setActiveSeconds(3725);
        } else if (state == QLatin1String("controlbar-paused")) {
            m_session.setState(2);
            m_session.setActiveSeconds(1260);
        }
        m_panel = makePanel(QStringLiteral("controlbar"), QSize(500, 56), false,
                            QStringLiteral("ControlBarWindowView"),
                            {{QStringLiteral("sessionManager"), session},
                             {QStringLiteral("qaState"), qa},
                             {QStringLiteral("isLoggedIn"), signedIn}},
                            error);
        if (m_panel)
            m_panel->setPosition(
                PanelManager::shared().frame(PanelPlacement::topCenter(), 500, 56).topLeft() +
                QPoint(0, 120));
    } else {
        *error = QStringLiteral("unknown state: ") + state;
        return false;
    }
    return m_panel != nullptr;
}

void GalleryScene::start()
{
    m_panel->show();
    if (m_state == QLatin1String("controlbar-collapsed")) {
        // Drag the bar up against the top of the work area and let go.
        auto* motion = m_panel->rootObject()->findChild<ControlBarMotion*>();
        const QPointF grip = QPointF(m_panel->position()) + QPointF(250, 28);
        const qreal top = m_panel->screen()->availableGeometry().top();
        motion->press(grip);
        motion->move(grip + QPointF(0, -10));
        motion->move(QPointF(grip.x(), grip.y() - (m_panel->y() - top) + 20));
        motion->release();
    }
    // Let animations and the first frames settle before the screen is read.
    QTimer::singleShot(900, this, [this] {
        connect(m_panel, &QQuickWindow::frameSwapped, this, &GalleryScene::ready, Qt::SingleShotConnection);
        m_panel->contentItem()->update();
        m_panel->update();
    });
}

QRect GalleryScene::captureRect() const
{
    const QRect frame = m_panel->geometry();
    return frame.adjusted(-24, -24, 24, 24).intersected(m_panel->screen()->geometry());
}

} // namespace velnor::test
