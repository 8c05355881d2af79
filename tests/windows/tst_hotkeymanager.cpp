// Global hotkeys on the test X server while a window of another process has the focus: keys come from
// xdotool (XTest) like a real keyboard's.
#include "WindowTestKit.h"
#include "windows/HotkeyNotifications.h"
#include "windows/HotkeyTable.h"
#include "windows/PanelManager.h"

#include <QQmlEngine>
#include <QSignalSpy>
#include <cstdlib>
#include <xcb/xcb.h>

using namespace velnor;
using velnor::test::xdotool;

namespace {

QStringList g_log;
QtMessageHandler g_previousHandler = nullptr;

void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (qstrcmp(context.category, "com.velnor.app.HotkeyManager") == 0)
        g_log.append(message);
    g_previousHandler(type, context, message);
}

} // namespace

class TestHotkeyManager : public QObject {
    Q_OBJECT

private:
    // Sends a key combination, then a plain "h" to the target as a marker: once the marker arrives, the
    // combination has been dealt with (X delivers in order), and every key that reached the target is known.
    void press(const QString& keys)
    {
        const qsizetype before = m_target.linesStartingWith("key").size();
        const QString marker = QStringLiteral("key %1 0").arg(Qt::Key_H);
        xdotool({"key", keys});
        xdotool({"key", "h"});
        QVERIFY(
            QTest::qWaitFor([&] { return m_target.linesStartingWith("key").mid(before).contains(marker); }));
        QCOMPARE(m_target.linesStartingWith("key").mid(before), QStringList{marker});
    }
    QString counts() const
    {
        return QStringLiteral("%1 %2 %3 %4,%5 %6 %7 %8 %9")
            .arg(m_screenshot)
            .arg(m_transcript)
            .arg(m_toggle)
            .arg(m_workspace->x())
            .arg(m_workspace->y())
            .arg(m_toggleTranscript.size())
            .arg(m_toggleQA.size())
            .arg(m_previous.size())
            .arg(m_next.size());
    }

    test::TargetWindow m_target;
    QQmlEngine m_engine;
    PanelManager m_panels;
    FloatingPanel* m_workspace = nullptr;
    HotkeyManager m_hotkeys;
    xcb_connection_t* m_otherClient = nullptr;
    int m_screenshot = 0;
    int m_transcript = 0;
    int m_toggle = 0;
    QSignalSpy m_toggleTranscript{&HotkeyNotifications::instance(), &HotkeyNotifications::toggleTranscript};
    QSignalSpy m_toggleQA{&HotkeyNotifications::instance(), &HotkeyNotifications::toggleQA};
    QSignalSpy m_previous{&HotkeyNotifications::instance(), &HotkeyNotifications::selectPreviousQuestion};
    QSignalSpy m_next{&HotkeyNotifications::instance(), &HotkeyNotifications::selectNextQuestion};

private Q_SLOTS:
    void initTestCase()
    {
        if (!test::onX11())
            QSKIP("needs the test X server (DISPLAY)");
        QVERIFY(m_target.start());
        QVERIFY(m_target.activate());

        // A hidden, registered workspace: the moves apply to it all the same.
        m_workspace =
            new FloatingPanel(&m_engine, QSize(1000, 500), PanelChrome::floatingOverlay, true, false);
        m_workspace->setPosition(400, 300);
        m_panels.insert("workspace", m_workspace);

        // Another program holds Ctrl+Shift+B (with no lock key on) before the hotkeys start.
        m_otherClient = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(m_otherClient));
        const xcb_setup_t* setup = xcb_get_setup(m_otherClient);
        const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
        const QList<uint8_t> b = x11::keycodesFor(x11::keysymFor(Qt::Key_B));
        QVERIFY(!b.isEmpty());
        xcb_generic_error_t* error = xcb_request_check(
            m_otherClient,
            xcb_grab_key_checked(m_otherClient, 0, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, b.first(),
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        QVERIFY(!error);
        // Ctrl+Shift+Down itself stays free; only the same keys with Alt held as well are another program's,
        // and that longer chord is never Velnor's to take.
        const QList<uint8_t> down = x11::keycodesFor(x11::keysymFor(Qt::Key_Down));
        QVERIFY(!down.isEmpty());
        error = xcb_request_check(
            m_otherClient, xcb_grab_key_checked(m_otherClient, 0, root,
                                                XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1,
                                                down.first(), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        QVERIFY(!error);

        g_previousHandler = qInstallMessageHandler(captureLog);
        m_hotkeys.actions = hotkeyTable(
            {[this] { ++m_screenshot; }, [this] { ++m_transcript; }, [this] { ++m_toggle; }}, m_panels);
        m_hotkeys.start();
        QVERIFY(m_hotkeys.isStarted());
    }

    void cleanupTestCase()
    {
        if (g_previousHandler)
            qInstallMessageHandler(g_previousHandler);
        if (m_otherClient)
            xcb_disconnect(m_otherClient);
    }

    void aRowHeldByAnotherProgramIsLoggedOnce()
    {
        QVERIFY2(g_log.contains("Global key access trusted = 1 (X11 key grabs need no permission)"),
                 qPrintable(g_log.join('\n')));
        // Once for the row, naming the combinations another program holds; the window manager's own bindings
        // (Ctrl+Alt+Up and the like) may show up for other rows as well.
        const QStringList rowB = g_log.filter("Hotkey Ctrl+Shift+B is held by another program");
        QCOMPARE(rowB.size(), 1);
        QCOMPARE(rowB.first(), "Hotkey Ctrl+Shift+B is held by another program; the other hotkeys work");
        QCOMPARE(g_log.filter("Hotkey Ctrl+Shift+H").size(), 0);
        QCOMPARE(g_log.filter("Hotkey Ctrl+Shift+Down").size(), 0);
        QCOMPARE(g_log.filter("Key grabs started").size(), 1);
        const QString before = counts();
        press("ctrl+shift+b"); // the other program has it
        QCoreApplication::processEvents();
        QCOMPARE(counts(), before);
    }

    void rows_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>(
            "expected"); // counts() after the press, relative to "0 0 0 400,300 0 0 0 0"

        QTest::newRow("Ctrl+Shift+H: screenshot solve") << "ctrl+shift+h"
                                                        << "1 0 0 400,300 0 0 0 0";
        QTest::newRow("Ctrl+Shift+Return: manual solve") << "ctrl+shift+Return"
                                                         << "0 1 0 400,300 0 0 0 0";
        QTest::newRow("Ctrl+Shift+Left") << "ctrl+shift+Left"
                                         << "0 0 0 200,300 0 0 0 0";
        QTest::newRow("Ctrl+Shift+Right") << "ctrl+shift+Right"
                                          << "0 0 0 600,300 0 0 0 0";
        QTest::newRow("Ctrl+Shift+Up moves up") << "ctrl+shift+Up"
                                                << "0 0 0 400,100 0 0 0 0";
        QTest::newRow("Ctrl+Shift+Down") << "ctrl+shift+Down"
                                         << "0 0 0 400,500 0 0 0 0";
        QTest::newRow("Alt+1: toggleTranscript") << "alt+1"
                                                 << "0 0 0 400,300 1 0 0 0";
        QTest::newRow("Alt+2: toggleQA") << "alt+2"
                                         << "0 0 0 400,300 0 1 0 0";
        QTest::newRow("Alt+Up: selectPreviousQuestion") << "alt+Up"
                                                        << "0 0 0 400,300 0 0 1 0";
        QTest::newRow("Alt+Down: selectNextQuestion") << "alt+Down"
                                                      << "0 0 0 400,300 0 0 0 1";
    }
    // The workspace never leaves the screen so far that it cannot be seen and moved back: its tabs stay
    // on the work area, and a piece of its width.
    void movesKeepTheWorkspaceOnScreen_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QPoint>("expected");
        const QRect v = QGuiApplication::primaryScreen()->availableGeometry();
        QTest::newRow("left, up: the top at the top, 160 px showing at the left")
            << QStringList(7, "ctrl+shift+Left").join(' ') + " ctrl+shift+Up ctrl+shift+Up"
            << QPoint(v.x() + 160 - 1000, v.y());
        QTest::newRow("right, down: 160 px and the tabs showing")
            << QStringList(7, "ctrl+shift+Right").join(' ') + ' ' +
                   QStringList(4, "ctrl+shift+Down").join(' ')
            << QPoint(v.x() + v.width() - 160, v.y() + v.height() - 60);
    }
    void movesKeepTheWorkspaceOnScreen()
    {
        QFETCH(QString, keys);
        QFETCH(QPoint, expected);
        m_workspace->setPosition(400, 300);
        // Each step moves (the last of each way only as far as the screen lets it) and is waited for
        // before the next: the key grab's events come on a connection of their own.
        for (const QString& chord : keys.split(' ')) {
            const QPoint before = m_workspace->position();
            press(chord);
            QVERIFY(QTest::qWaitFor([&] { return m_workspace->position() != before; }, 5000));
        }
        QVERIFY2(QTest::qWaitFor([&] { return m_workspace->position() == expected; }, 5000),
                 qPrintable(QStringLiteral("at %1,%2").arg(m_workspace->x()).arg(m_workspace->y())));
        m_workspace->setPosition(400, 300);
    }

    void keptOnScreen_data()
    {
        QTest::addColumn<QPoint>("wanted");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("expected");
        // A 1920 x 1080 work area below a 30 px top bar.
        QTest::newRow("inside: unchanged") << QPoint(400, 300) << QSize(1000, 500) << QPoint(400, 300);
        QTest::newRow("the example: x -540, y -450")
            << QPoint(-540, -450) << QSize(1000, 500) << QPoint(-540, 30);
        QTest::newRow("far left") << QPoint(-2000, 300) << QSize(1000, 500) << QPoint(-840, 300);
        QTest::newRow("far right and down") << QPoint(5000, 5000) << QSize(1000, 500) << QPoint(1760, 1050);
        QTest::newRow("a panel narrower than the kept piece stays whole")
            << QPoint(-500, 300) << QSize(100, 40) << QPoint(0, 300);
    }
    void keptOnScreen()
    {
        QFETCH(QPoint, wanted);
        QFETCH(QSize, size);
        QFETCH(QPoint, expected);
        QCOMPARE(velnor::keptOnScreen(wanted, size, QRect(0, 30, 1920, 1080)), expected);
    }

    void rows()
    {
        QFETCH(QString, keys);
        QFETCH(QString, expected);
        m_screenshot = m_transcript = m_toggle = 0;
        m_workspace->setPosition(400, 300);
        m_toggleTranscript.clear();
        m_toggleQA.clear();
        m_previous.clear();
        m_next.clear();
        press(keys); // the target gets only the marker: the hotkey was swallowed
        QVERIFY(QTest::qWaitFor([&] { return counts() == expected; }, 5000));
        QCOMPARE(counts(), expected);
    }

    void locksStillMatch_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::newRow("Num Lock on") << "Num_Lock";
        QTest::newRow("Caps Lock on") << "Caps_Lock";
    }
    void locksStillMatch()
    {
        QFETCH(QString, lock);
        m_screenshot = 0;
        xdotool({"key", lock});
        press("ctrl+shift+h");
        xdotool({"key", lock});
        QVERIFY(QTest::qWaitFor([&] { return m_screenshot == 1; }, 5000));
    }

    // A chord fires only with exactly its modifiers: the longer chords belong to the application the user
    // types in (Ctrl+Alt+Shift+Left beside Ctrl+Shift+Left), and another program can still take them.
    void longerChordsAreNeverTaken()
    {
        const int keys = int(m_target.linesStartingWith("key").size());
        m_screenshot = 0;
        xdotool({"key", "ctrl+shift+alt+h"});
        QVERIFY(m_target.waitForLines("key", keys + 1));
        QCOMPARE(m_target.linesStartingWith("key").mid(keys),
                 QStringList{QStringLiteral("key %1 %2")
                                 .arg(Qt::Key_H)
                                 .arg(int(Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier))});
        QCoreApplication::processEvents();
        QCOMPARE(m_screenshot, 0);

        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_otherClient)).data->root;
        const QList<uint8_t> left = x11::keycodesFor(x11::keysymFor(Qt::Key_Left));
        QVERIFY(!left.isEmpty());
        xcb_generic_error_t* error = xcb_request_check(
            m_otherClient, xcb_grab_key_checked(m_otherClient, 0, root,
                                                XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1,
                                                left.first(), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        QVERIFY2(!error, "Ctrl+Alt+Shift+Left is held by Velnor");
        std::free(error);
        xcb_ungrab_key(m_otherClient, left.first(), root,
                       XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1);
        xcb_flush(m_otherClient);
    }

    void keysWithoutTheRowsModifiersPassThrough()
    {
        const int keys = int(m_target.linesStartingWith("key").size());
        m_screenshot = 0;
        xdotool({"key", "h"});
        xdotool({"key", "ctrl+h"});
        xdotool({"key", "alt+3"});
        QVERIFY(m_target.waitForLines("key", keys + 3));
        const QStringList got = m_target.linesStartingWith("key").mid(keys);
        QCOMPARE(got, (QStringList{QStringLiteral("key %1 0").arg(Qt::Key_H),
                                   QStringLiteral("key %1 %2").arg(Qt::Key_H).arg(int(Qt::ControlModifier)),
                                   QStringLiteral("key %1 %2").arg(Qt::Key_3).arg(int(Qt::AltModifier))}));
        QCoreApplication::processEvents();
        QCOMPARE(m_screenshot, 0);
    }

    void holdingAKeyRepeatsItsAction()
    {
        m_workspace->setPosition(400, 300);
        xdotool({"keydown", "ctrl+shift+Right"});
        const bool repeated =
            QTest::qWaitFor([&] { return m_workspace->x() >= 400 + 3 * workspaceMoveStep; });
        xdotool({"keyup", "ctrl+shift+Right"});
        QVERIFY(repeated); // and off the screen it goes: nothing keeps it there
    }
};

VELNOR_WINDOW_TEST_MAIN(TestHotkeyManager)
#include "tst_hotkeymanager.moc"
