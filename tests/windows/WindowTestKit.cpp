/*
 * Test helpers that read and change window-manager state over Qt's own xcb connection, run a
 * window in a child process, and probe key grabs from a separate X connection. The anonymous
 * helpers intern atoms, read 32-bit properties and find the root window; stackingOrder,
 * activeWindow, netWmStates and windowDesktop are thin reads built on them. TargetWindow turns the
 * child's stdout into lines, and start() has to succeed before windowId() or activate() refer to a
 * real window. GrabProbe's grabs are kept by the server until release() or until its connection
 * closes.
 */
#include "WindowTestKit.h"

#include "windows/X11KeyGrabs.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>
#include <cstdlib>
#include <dlfcn.h>
#include <optional>
#include <xcb/xcb.h>

namespace velnor::test {

namespace {

// Null when Qt does not run on xcb, as with the offscreen platform chosen without DISPLAY;
// windowProperty and root check for it.
xcb_connection_t* qtConnection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Blocks on a round trip; a failed request yields XCB_ATOM_NONE. With only_if_exists false the
// server creates the atom if needed. The reply is malloc'd by xcb, hence std::free.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, false, strlen(name), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// The length argument counts 4-byte units, so at most 4096 values are read. Only format-32 replies
// are decoded, and the value length is in bytes: three window ids give 12 bytes, so 12 / 4 = 3
// entries. Anything else, or no connection, gives an empty list.
QList<quint32> windowProperty(quint32 window, const char* name, xcb_atom_t type)
{
    xcb_connection_t* c = qtConnection();
    QList<quint32> result;
    if (!c)
        return result;
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, false, window, internAtom(c, name), type, 0, 4096), nullptr);
    if (r && r->format == 32) {
        const auto* v = static_cast<const quint32*>(xcb_get_property_value(r));
        result = QList<quint32>(v, v + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return result;
}

// The first screen's root, or 0 without a connection.
quint32 root()
{
    xcb_connection_t* c = qtConnection();
    return c ? xcb_setup_roots_iterator(xcb_get_setup(c)).data->root : 0;
}

} // namespace

// dlopen failures are ignored, so on a system without these exact paths this does nothing.
// RTLD_NODELETE keeps each library mapped even if it is later closed.
void keepGlDriverLoaded()
{
    for (const char* driver :
         {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib/x86_64-linux-gnu/libGLX_mesa.so.0"})
        dlopen(driver, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}

bool onX11()
{
    // Both must hold: the test main picks offscreen when DISPLAY is unset, and that platform has
    // no X connection.
    return QGuiApplication::platformName() == QLatin1String("xcb") && qEnvironmentVariableIsSet("DISPLAY");
}

// Waits up to 20 s. A timeout or a nonzero exit records a failure with xdotool's stderr and
// returns an empty string; qFail does not leave the calling test function, so the caller carries
// on.
QString xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(20000) || p.exitCode() != 0) {
        QTest::qFail(qPrintable(QStringLiteral("xdotool %1 failed: %2")
                                    .arg(args.join(u' '), QString::fromUtf8(p.readAllStandardError()))),
                     __FILE__, __LINE__);
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QList<quint32> stackingOrder()
{
    return windowProperty(root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
}

quint32 activeWindow()
{
    const QList<quint32> v = windowProperty(root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    // 0 when the property is missing or unreadable.
    return v.isEmpty() ? 0 : v.first();
}

QStringList netWmStates(quint32 window)
{
    xcb_connection_t* c = qtConnection();
    QStringList names;
    for (quint32 a : windowProperty(window, "_NET_WM_STATE", XCB_ATOM_ATOM)) {
        // One blocking round trip per atom; an atom whose name cannot be fetched is left out.
        xcb_get_atom_name_reply_t* r = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr);
        if (r)
            names.append(QString::fromLatin1(xcb_get_atom_name_name(r), xcb_get_atom_name_name_length(r)));
        std::free(r);
    }
    return names;
}

quint32 windowDesktop(quint32 window)
{
    const QList<quint32> v = windowProperty(window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL);
    // A missing property also gives 0, the same as desktop 0.
    return v.isEmpty() ? 0 : v.first();
}

// Sends the EWMH _NET_WM_STATE client message to the root with the substructure masks so the
// window manager receives it; xcb_flush sends it without waiting for an answer.
void requestMaximize(quint32 window)
{
    xcb_connection_t* c = qtConnection();
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = internAtom(c, "_NET_WM_STATE");
    event.data.data32[0] = 1; // add
    event.data.data32[1] = internAtom(c, "_NET_WM_STATE_MAXIMIZED_VERT");
    event.data.data32[2] = internAtom(c, "_NET_WM_STATE_MAXIMIZED_HORZ");
    // Source indication 1: a normal application.
    event.data.data32[3] = 1;
    xcb_send_event(c, false, root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

TargetWindow::TargetWindow()
{
    // Output may arrive split anywhere; bytes after the last newline wait in m_buffer. Chunks
    // "rea" then "dy 42\n" give the one line "ready 42". m_lines is never cleared, so counts grow
    // for the object's life.
    connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] {
        m_buffer += m_process.readAllStandardOutput();
        qsizetype nl;
        while ((nl = m_buffer.indexOf('\n')) >= 0) {
            m_lines.append(QString::fromUtf8(m_buffer.left(nl)));
            m_buffer.remove(0, nl + 1);
        }
    });
    // The child's stderr goes to the test's own stderr and never mixes into the parsed lines.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

TargetWindow::~TargetWindow()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
}

bool TargetWindow::start()
{
    m_process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/velnor_test_target"), {});
    if (!m_process.waitForStarted() || !waitForLines(QStringLiteral("ready"), 1, 30000))
        return false;
    // section(u' ', 1) takes the second space-separated field; a non-numeric field gives 0, so
    // start() fails.
    m_windowId = linesStartingWith(QStringLiteral("ready")).first().section(u' ', 1).toUInt();
    return m_windowId != 0;
}

QStringList TargetWindow::linesStartingWith(const QString& prefix) const
{
    QStringList result;
    for (const QString& l : m_lines) {
        if (l.startsWith(prefix))
            result.append(l);
    }
    return result;
}

bool TargetWindow::waitForLines(const QString& prefix, int count, int timeoutMs)
{
    // qWaitFor spins the event loop, which is what lets readyReadStandardOutput append lines while
    // waiting.
    return QTest::qWaitFor([&] { return linesStartingWith(prefix).size() >= count; }, timeoutMs);
}

bool TargetWindow::activate()
{
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(m_windowId)});
    // xdotool's own failure is already recorded as a test failure; this then polls
    // _NET_ACTIVE_WINDOW for up to 10 s.
    return QTest::qWaitFor([&] { return activeWindow() == m_windowId; }, 10000);
}

// A connection of its own, so the server treats its grabs as those of another client.
GrabProbe::GrabProbe()
    : m_connection(xcb_connect(nullptr, nullptr))
{}

GrabProbe::~GrabProbe()
{
    xcb_disconnect(m_connection);
}

namespace {

struct Grab {
    xcb_keycode_t keycode = 0;
    uint16_t state = 0;
};

// Uses only the first keycode mapped to the key's keysym; nullopt when the current keymap has
// none.
std::optional<Grab> grabOf(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    const QList<uint8_t> keycodes = x11::keycodesFor(x11::keysymFor(key));
    if (keycodes.isEmpty())
        return std::nullopt;
    return Grab{keycodes.first(), x11::modifierMasks().of(modifiers)};
}

} // namespace

// A failed hold counts as held, whether the cause is BadAccess, an unmapped key or a broken
// connection.
bool GrabProbe::isHeld(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    if (!hold(key, modifiers))
        return true;
    release(key, modifiers);
    return false;
}

bool GrabProbe::hold(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    const std::optional<Grab> grab = grabOf(key, modifiers);
    if (!grab || xcb_connection_has_error(m_connection)) {
        qWarning("GrabProbe: no key for %d or no connection", int(key));
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    // The checked request waits for the server's verdict; async modes keep keyboard and pointer
    // events flowing.
    xcb_generic_error_t* error = xcb_request_check(
        m_connection, xcb_grab_key_checked(m_connection, 0, root, grab->state, grab->keycode,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    const bool held = !error;
    std::free(error);
    return held;
}

void GrabProbe::release(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    const std::optional<Grab> grab = grabOf(key, modifiers);
    if (!grab)
        return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    xcb_ungrab_key(m_connection, grab->keycode, root, grab->state);
    // A round trip: the release has reached the server when this returns.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

} // namespace velnor::test
