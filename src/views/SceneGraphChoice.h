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
    static std::optional<SceneGraphChoice> decideFromSettings(const QString& userBackend,
                                                              const QString& forced);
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

// The same, asked of a child process forked before this one has a QGuiApplication (argc and argv are
// main's): loading a software rasteriser maps some 50 MB (LLVM) that would stay in this process even when
// it then draws without OpenGL. nullopt also when the child fails or takes longer than a few seconds.
std::optional<QString> probeOpenGLRendererInChild(int& argc, char** argv);

// Decides from this process's environment (probing in a child when the rule needs it) and applies the
// choice; call before the QGuiApplication is made. The start log's line is logSceneGraphChoice's.
SceneGraphChoice chooseSceneGraph(int& argc, char** argv);
void logSceneGraphChoice(const SceneGraphChoice& choice);

} // namespace velnor
