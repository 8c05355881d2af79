/*
 * Picks between Qt Quick's software scene graph and OpenGL before any GUI object exists.
 * chooseSceneGraph reads two environment variables and passes them to SceneGraphChoice::decide.
 * decide asks decideFromSettings first and calls the probe lambda only when the settings leave the
 * choice open. The probe forks a child that builds its own QGuiApplication, asks
 * probeOpenGLRenderer for GL_RENDERER and writes the answer down a pipe; decideFromRenderer turns
 * that name into a choice. A software choice is applied through QQuickWindow::setGraphicsApi, so
 * chooseSceneGraph has to run before any window is made.
 */
#include "views/SceneGraphChoice.h"

#include "core/LogCategories.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velnor {

std::optional<SceneGraphChoice> SceneGraphChoice::decideFromSettings(const QString& userBackend,
                                                                     const QString& forced)
{
    // Any non-empty QT_QUICK_BACKEND wins over VELNOR_SCENE_GRAPH, and only the exact value
    // "software" gives software; "Software" or any other name gives OpenGL here.
    if (!userBackend.isEmpty()) {
        return SceneGraphChoice{userBackend == QLatin1String("software"),
                                QStringLiteral("QT_QUICK_BACKEND=%1 was asked for").arg(userBackend)};
    }
    // The value is trimmed and lower-cased, so " OpenGL " counts as "opengl". Any other value,
    // "auto" included, returns nullopt and leaves the choice to the probe.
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
    // Each name is matched case-insensitively anywhere in the renderer string, so a renderer
    // reported as "Mesa LLVMPIPE" still gives software.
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
    // The context has no window of its own. An offscreen surface in the context's own format is
    // made current only long enough to read GL_RENDERER.
    QOpenGLContext context;
    if (!context.create())
        return std::nullopt;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return std::nullopt;
    // A null from glGetString gives an empty QString. That still counts as a renderer found rather
    // than nullopt, so decideFromRenderer chooses OpenGL for it.
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    QString renderer = name ? QString::fromLatin1(name) : QString();
    context.doneCurrent();
    return renderer;
}

std::optional<QString> probeOpenGLRendererInChild(int& argc, char** argv)
{
    int channel[2];
    // O_CLOEXEC keeps both pipe ends out of any program this process or the child later execs.
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return std::nullopt;
    }
    if (child == 0) {
        // The child: one answer down the pipe, then gone without running this process's exit handlers.
        ::close(channel[0]);
        // The child answers in one of two forms: "-" means no renderer, and "=" followed by the
        // UTF-8 name means one was found. The parent accepts only an answer that starts with '='.
        QByteArray answer("-");
        {
            QGuiApplication application(argc, argv);
            if (const std::optional<QString> renderer = probeOpenGLRenderer())
                answer = "=" + renderer->toUtf8();
        }
        // _exit skips the atexit handlers and static destructors copied from the parent. Exit
        // status 1 marks a short write, but the parent reads only the pipe, not the status.
        const ssize_t written = ::write(channel[1], answer.constData(), size_t(answer.size()));
        ::_exit(written == answer.size() ? 0 : 1);
    }
    ::close(channel[1]);
    QByteArray answer;
    QElapsedTimer waited;
    waited.start();
    // The deadline covers the whole read loop: each poll waits only for what is left of the 5000
    // ms, so a trickle of partial reads cannot stretch the wait.
    constexpr int kProbeTimeoutMs = 5000;
    for (;;) {
        const qint64 left = kProbeTimeoutMs - waited.elapsed();
        pollfd readable{channel[0], POLLIN, 0};
        // On a timeout or a poll error the parent kills the child and clears any partial answer,
        // so a half-received "=..." never counts as a name.
        if (left <= 0 || ::poll(&readable, 1, int(left)) <= 0) {
            if (errno == EINTR && left > 0)
                continue;
            ::kill(child, SIGKILL);
            answer.clear();
            break;
        }
        char buffer[512];
        // The loop reads until end-of-file, which arrives once the child exits and its write end
        // closes. The parent's own write end was closed above; without that, end-of-file could
        // never arrive.
        const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        answer.append(buffer, got);
    }
    ::close(channel[0]);
    int status = 0;
    // The child is reaped on every path, including after SIGKILL, so no zombie is left; EINTR
    // simply retries.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!answer.startsWith('='))
        return std::nullopt;
    // mid(1) drops the leading '=' and keeps only the renderer name.
    return QString::fromUtf8(answer.mid(1));
}

SceneGraphChoice chooseSceneGraph(int& argc, char** argv)
{
    // argc is captured by reference because probeOpenGLRendererInChild takes int& for the child's
    // QGuiApplication. The lambda runs only when neither variable settles the choice.
    const SceneGraphChoice choice = SceneGraphChoice::decide(
        qEnvironmentVariable("QT_QUICK_BACKEND"), qEnvironmentVariable("VELNOR_SCENE_GRAPH"),
        [&argc, argv] { return probeOpenGLRendererInChild(argc, argv); });
    // For an OpenGL choice nothing is set, which leaves Qt's default graphics API in place.
    if (choice.software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return choice;
}

void logSceneGraphChoice(const SceneGraphChoice& choice)
{
    // The line reads, for example, "Scene graph: software, because no OpenGL context could be
    // made".
    qCInfo(lcAppDelegate, "Scene graph: %s, because %s", choice.software ? "software" : "OpenGL",
           qUtf8Printable(choice.reason));
}

} // namespace velnor
