#include "views/SceneGraphChoice.h"

#include "core/LogCategories.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>

namespace velnor {

std::optional<SceneGraphChoice> SceneGraphChoice::decideFromSettings(const QString& userBackend,
                                                                    const QString& forced)
{
    if (!userBackend.isEmpty()) {
        return SceneGraphChoice{userBackend == QLatin1String("software"),
                                QStringLiteral("QT_QUICK_BACKEND=%1 was asked for").arg(userBackend)};
    }
    const QString value = forced.trimmed().toLower();
    if (value == QLatin1String("software"))
        return SceneGraphChoice{true, QStringLiteral("VELNOR_SCENE_GRAPH=software was asked for")};
    if (value == QLatin1String("opengl"))
        return SceneGraphChoice{false, QStringLiteral("VELNOR_SCENE_GRAPH=opengl was asked for")};
    return std::nullopt;
}

SceneGraphChoice SceneGraphChoice::decideFromRenderer(const std::optional<QString>& renderer)
{
    if (!renderer)
        return {true, QStringLiteral("no OpenGL context could be made")};
    static const char* const rasterisers[] = {"llvmpipe", "softpipe", "swrast"};
    for (const char* name : rasterisers) {
        if (renderer->contains(QLatin1String(name), Qt::CaseInsensitive)) {
            return {true, QStringLiteral("the OpenGL renderer \"%1\" draws on the CPU").arg(*renderer)};
        }
    }
    return {false, QStringLiteral("the OpenGL renderer is \"%1\"").arg(*renderer)};
}

std::optional<QString> probeOpenGLRenderer()
{
    QOpenGLContext context;
    if (!context.create())
        return std::nullopt;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return std::nullopt;
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    QString renderer = name ? QString::fromLatin1(name) : QString();
    context.doneCurrent();
    return renderer;
}

void chooseSceneGraph()
{
    const SceneGraphChoice choice = SceneGraphChoice::decide(
        qEnvironmentVariable("QT_QUICK_BACKEND"), qEnvironmentVariable("VELNOR_SCENE_GRAPH"), probeOpenGLRenderer);
    if (choice.software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qCInfo(lcAppDelegate, "Scene graph: %s, because %s", choice.software ? "software" : "OpenGL",
           qUtf8Printable(choice.reason));
}

} // namespace velnor
