// Helpers for the window tests: xdotool, a target window in another process, and window-manager state read
// from the X server.
#pragma once

#include <QGuiApplication>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTest>

namespace velnor::test {

// True on the X server the test services start; the tests skip (and so fail in CI) elsewhere.
bool onX11();

// Runs xdotool with these arguments and returns its standard output (trimmed); fails the test on an error.
QString xdotool(const QStringList& args);

// _NET_CLIENT_LIST_STACKING of the root window, bottom to top.
QList<quint32> stackingOrder();
quint32 activeWindow();
// The names of the atoms in a window's _NET_WM_STATE.
QStringList netWmStates(quint32 window);
// _NET_WM_DESKTOP of a window (0xFFFFFFFF: every desktop).
quint32 windowDesktop(quint32 window);
// Asks the window manager to maximise a window, as a pager or a title-bar double-click would.
void requestMaximize(quint32 window);

// The test window of another process, covering most of the screen.
class TargetWindow : public QObject {
    Q_OBJECT

public:
    TargetWindow();
    ~TargetWindow() override;

    // Starts the program and waits until its window is shown.
    bool start();
    quint32 windowId() const { return m_windowId; }

    QStringList lines() const { return m_lines; }
    QStringList linesStartingWith(const QString& prefix) const;
    // Waits until count lines start with prefix.
    bool waitForLines(const QString& prefix, int count, int timeoutMs = 10000);

    // Gives the window the keyboard focus and waits until the window manager reports it active.
    bool activate();

private:
    QProcess m_process;
    QByteArray m_buffer;
    QStringList m_lines;
    quint32 m_windowId = 0;
};

// A second X client that asks the server which key chords it can still grab on the root window: another
// program's view of what Velnor holds.
class GrabProbe {
public:
    GrabProbe();
    ~GrabProbe();
    GrabProbe(const GrabProbe&) = delete;
    GrabProbe& operator=(const GrabProbe&) = delete;

    // Whether another client holds the chord with no lock key on (the server answers the probe's grab with
    // BadAccess); a grab the probe gets is released at once.
    bool isHeld(Qt::Key key, Qt::KeyboardModifiers modifiers);
    // Takes the chord and keeps it until release(), as a program that binds it would.
    bool hold(Qt::Key key, Qt::KeyboardModifiers modifiers);
    void release(Qt::Key key, Qt::KeyboardModifiers modifiers);

private:
    struct xcb_connection_t* m_connection = nullptr;
};

// Keeps Mesa's software driver loaded until exit, so that the leak checker can name (and the suppressions
// file skip) what the driver keeps for the life of the process.
void keepGlDriverLoaded();

} // namespace velnor::test

// main() for the window tests: the X server named by DISPLAY through Qt's xcb platform, or, without one,
// the offscreen platform so that the test reports its skip instead of aborting.
#define VELNOR_WINDOW_TEST_MAIN(TestClass)                                                                   \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsSet("DISPLAY") ? "xcb" : "offscreen");              \
        velnor::test::keepGlDriverLoaded();                                                                  \
        QGuiApplication app(argc, argv);                                                                     \
        QGuiApplication::setQuitOnLastWindowClosed(false);                                                   \
        TestClass tc;                                                                                        \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }
