// Which scene graph draws the panels. Where OpenGL is itself drawn on the CPU (Mesa's llvmpipe, softpipe,
// swrast) Qt Quick's software renderer draws the same views for far less CPU and memory; the user's own
// QT_QUICK_BACKEND, or VELNOR_SCENE_GRAPH=software|opengl|auto, decides over the probe.
#pragma once

#include <QString>
#include <optional>

namespace velnor {

struct SceneGraphChoice {
    bool software = false;
    QString reason; // for the start log: why this one

    // The rule: the user's Qt backend, then VELNOR_SCENE_GRAPH, then the OpenGL renderer's name (nullopt: no
    // OpenGL context could be made). `probe` is called only when the rule needs the renderer.
    template <typename Probe>
    static SceneGraphChoice decide(const QString& userBackend, const QString& forced, Probe probe);

    static SceneGraphChoice decideFromRenderer(const std::optional<QString>& renderer);
    static std::optional<SceneGraphChoice> decideFromSettings(const QString& userBackend, const QString& forced);
};

template <typename Probe>
SceneGraphChoice SceneGraphChoice::decide(const QString& userBackend, const QString& forced, Probe probe)
{
    if (const std::optional<SceneGraphChoice> asked = decideFromSettings(userBackend, forced))
        return *asked;
    return decideFromRenderer(probe());
}

// The name of the OpenGL renderer of this display (GL_RENDERER), from a context made and dropped at once;
// nullopt when none can be made. Needs the QGuiApplication.
std::optional<QString> probeOpenGLRenderer();

// Decides from this process's environment and the probe, applies the choice before the first window is
// made, and logs it.
void chooseSceneGraph();

} // namespace velnor
