// Global hotkeys on the test X server while a window of another process has the focus: keys come from
// xdotool (XTest) like a real keyboard's, and a second client probes which chords are still free.
#include "WindowTestKit.h"
#include "windows/HotkeyManager.h"

#include <QSignalSpy>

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

constexpr Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers ctrlAltShift = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;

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
    // The one log line of the grabbed set, without its count of key combinations (that depends on the
    // keyboard map).
    static QStringList grabbedLines()
    {
        QStringList lines;
        for (const QString& line : g_log.filter("Hotkeys grabbed: "))
            lines.append(line.section(QStringLiteral(" ("), 0, 0));
        return lines;
    }

    // Four rows, each counting its runs in m_runs.
    QList<HotkeyManager::Action> rows(QList<KeyChord> chords)
    {
        QList<HotkeyManager::Action> table;
        for (qsizetype i = 0; i < chords.size(); ++i)
            table.append({chords[i].key, chords[i].modifiers, [this, i] { m_runs[int(i)]++; }});
        return table;
    }
    QList<HotkeyManager::Action> mainRows()
    {
        return rows({{Qt::Key_H, ctrlShift},
                     {Qt::Key_Return, ctrlShift},
                     {Qt::Key_B, ctrlShift},
                     {Qt::Key_J, ctrlAltShift}});
    }

    test::TargetWindow m_target;
    HotkeyManager m_hotkeys;
    test::GrabProbe m_probe;
    QHash<int, int> m_runs;

private Q_SLOTS:
    void initTestCase()
    {
        if (!test::onX11())
            QSKIP("needs the test X server (DISPLAY)");
        QVERIFY(m_target.start());
        QVERIFY(m_target.activate());

        // Another program holds Ctrl+Shift+B before the hotkeys start.
        QVERIFY(m_probe.hold(Qt::Key_B, ctrlShift));

        g_previousHandler = qInstallMessageHandler(captureLog);
        m_hotkeys.setActions(mainRows());
        m_hotkeys.start();
        QVERIFY(m_hotkeys.isStarted());
    }

    void cleanupTestCase()
    {
        if (g_previousHandler)
            qInstallMessageHandler(g_previousHandler);
    }

    void init() { m_runs.clear(); }

    void aChordHeldByAnotherProgramIsNamedOnce()
    {
        QVERIFY2(g_log.contains("Global key access trusted = 1 (X11 key grabs need no permission)"),
                 qPrintable(g_log.join('\n')));
        QCOMPARE(g_log.filter("Hotkey Ctrl+Shift+B is held by another program").size(), 1);
        QCOMPARE(grabbedLines(),
                 QStringList{"Hotkeys grabbed: Ctrl+Shift+H, Ctrl+Shift+Return, Ctrl+Alt+Shift+J"});
        QCOMPARE(m_hotkeys.heldElsewhere(), (QSet<KeyChord>{{Qt::Key_B, ctrlShift}}));
        press("ctrl+shift+b"); // the other program has it
        QCoreApplication::processEvents();
        QCOMPARE(m_runs.value(2), 0);
    }

    void rowsRunAndAreSwallowed_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("row");
        QTest::newRow("Ctrl+Shift+H") << "ctrl+shift+h" << 0;
        QTest::newRow("Ctrl+Shift+Return") << "ctrl+shift+Return" << 1;
        QTest::newRow("Ctrl+Alt+Shift+J") << "ctrl+alt+shift+j" << 3;
    }
    void rowsRunAndAreSwallowed()
    {
        QFETCH(QString, keys);
        QFETCH(int, row);
        press(keys); // the target gets only the marker: the hotkey was swallowed
        QVERIFY(QTest::qWaitFor([&] { return m_runs.value(row) == 1; }, 5000));
        QCOMPARE(m_runs.size(), 1);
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
        xdotool({"key", lock});
        press("ctrl+shift+h");
        xdotool({"key", lock});
        QVERIFY(QTest::qWaitFor([&] { return m_runs.value(0) == 1; }, 5000));
    }

    // A chord fires only with exactly its modifiers: the longer chords belong to the application the user
    // types in (Ctrl+Alt+Shift+H beside Ctrl+Shift+H), and another program can still take them.
    void longerChordsAreNeverTaken()
    {
        const int keys = int(m_target.linesStartingWith("key").size());
        xdotool({"key", "ctrl+shift+alt+h"});
        QVERIFY(m_target.waitForLines("key", keys + 1));
        QCOMPARE(m_target.linesStartingWith("key").mid(keys),
                 QStringList{QStringLiteral("key %1 %2").arg(Qt::Key_H).arg(int(ctrlAltShift))});
        QCoreApplication::processEvents();
        QCOMPARE(m_runs.value(0), 0);
        QVERIFY(!m_probe.isHeld(Qt::Key_H, ctrlAltShift));
        QVERIFY(!m_probe.isHeld(Qt::Key_H, ctrlShift | Qt::MetaModifier));
        QVERIFY(m_probe.isHeld(Qt::Key_H, ctrlShift));
    }

    void keysWithoutTheRowsModifiersPassThrough()
    {
        const int keys = int(m_target.linesStartingWith("key").size());
        xdotool({"key", "h"});
        xdotool({"key", "ctrl+h"});
        xdotool({"key", "alt+3"});
        QVERIFY(m_target.waitForLines("key", keys + 3));
        const QStringList got = m_target.linesStartingWith("key").mid(keys);
        QCOMPARE(got, (QStringList{QStringLiteral("key %1 0").arg(Qt::Key_H),
                                   QStringLiteral("key %1 %2").arg(Qt::Key_H).arg(int(Qt::ControlModifier)),
                                   QStringLiteral("key %1 %2").arg(Qt::Key_3).arg(int(Qt::AltModifier))}));
        QCoreApplication::processEvents();
        QVERIFY(m_runs.isEmpty());
    }

    void holdingAKeyRepeatsItsAction()
    {
        xdotool({"keydown", "ctrl+shift+h"});
        const bool repeated = QTest::qWaitFor([&] { return m_runs.value(0) >= 3; });
        xdotool({"keyup", "ctrl+shift+h"});
        QVERIFY(repeated);
    }

    // A swapped table takes effect at once: what left is free for other programs and passes to the focused
    // window, what joined is held; each change is one log line. The chord another program holds is tried
    // again and taken once it has been let go.
    void aNewTableReleasesAndGrabsAtOnce()
    {
        g_log.clear();
        m_hotkeys.setActions(rows({{Qt::Key_B, ctrlShift}, {Qt::Key_2, ctrlAltShift}}));
        QVERIFY(!m_probe.isHeld(Qt::Key_H, ctrlShift));
        QVERIFY(!m_probe.isHeld(Qt::Key_J, ctrlAltShift));
        QVERIFY(m_probe.isHeld(Qt::Key_2, ctrlAltShift));
        const int keys = int(m_target.linesStartingWith("key").size());
        xdotool({"key", "ctrl+shift+h"});
        QVERIFY(m_target.waitForLines("key", keys + 1));
        QCOMPARE(grabbedLines(), QStringList{"Hotkeys grabbed: Ctrl+Alt+Shift+2"});
        // Setting the same table again changes nothing and says nothing.
        m_hotkeys.setActions(rows({{Qt::Key_B, ctrlShift}, {Qt::Key_2, ctrlAltShift}}));
        QCOMPARE(grabbedLines().size(), 1);

        m_probe.release(Qt::Key_B, ctrlShift);
        QSignalSpy held(&m_hotkeys, &HotkeyManager::heldElsewhereChanged);
        m_hotkeys.setActions(rows({{Qt::Key_B, ctrlShift}}));
        QCOMPARE(held.size(), 1);
        QVERIFY(m_hotkeys.heldElsewhere().isEmpty());
        QVERIFY(m_probe.isHeld(Qt::Key_B, ctrlShift));
        press("ctrl+shift+b");
        QVERIFY(QTest::qWaitFor([&] { return m_runs.value(0) == 1; }, 5000));

        m_hotkeys.setActions({});
        QVERIFY(!m_probe.isHeld(Qt::Key_B, ctrlShift));
        QCOMPARE(grabbedLines().last(), "Hotkeys grabbed: none");
        QVERIFY(m_probe.hold(Qt::Key_B, ctrlShift));
        QVERIFY(m_hotkeys.isHeldElsewhere({Qt::Key_B, ctrlShift}));
        QVERIFY(!m_hotkeys.isHeldElsewhere({Qt::Key_Y, ctrlAltShift}));
        QVERIFY(!m_probe.isHeld(Qt::Key_Y, ctrlAltShift)); // the question left nothing held
        m_probe.release(Qt::Key_B, ctrlShift);
        m_hotkeys.setActions(mainRows());
    }

    // Recording takes the keyboard until a key that is not a modifier comes: the focused window sees none
    // of it, the table does not act meanwhile, and the keyboard is given back at once.
    void recordingReportsTheNextChord_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<KeyChord>("expected");
        QTest::newRow("Ctrl+Alt+Shift+K") << "ctrl+alt+shift+k" << KeyChord{Qt::Key_K, ctrlAltShift};
        QTest::newRow("a table's own chord") << "ctrl+shift+h" << KeyChord{Qt::Key_H, ctrlShift};
        QTest::newRow("Super+F5") << "super+F5" << KeyChord{Qt::Key_F5, Qt::MetaModifier};
        QTest::newRow("Esc") << "Escape" << KeyChord{Qt::Key_Escape, {}};
        QTest::newRow("a modifier alone is not a chord")
            << "ctrl shift+Left" << KeyChord{Qt::Key_Left, Qt::ShiftModifier};
    }
    void recordingReportsTheNextChord()
    {
        QFETCH(QString, keys);
        QFETCH(KeyChord, expected);
        QSignalSpy pressed(&m_hotkeys, &HotkeyManager::chordPressed);
        const int before = int(m_target.linesStartingWith("key").size());
        QVERIFY(m_hotkeys.startRecording());
        QVERIFY(m_hotkeys.isRecording());
        for (const QString& k : keys.split(' '))
            xdotool({"key", k});
        QVERIFY(pressed.wait(5000));
        QCOMPARE(pressed.size(), 1);
        QCOMPARE(pressed.first().first().value<KeyChord>(), expected);
        QVERIFY(!m_hotkeys.isRecording());
        // The keyboard is back: the target gets the marker, and nothing before it.
        xdotool({"key", "h"});
        QVERIFY(m_target.waitForLines("key", before + 1));
        QCOMPARE(m_target.linesStartingWith("key").mid(before),
                 QStringList{QStringLiteral("key %1 0").arg(Qt::Key_H)});
        QVERIFY(m_runs.isEmpty());
    }
};

VELNOR_WINDOW_TEST_MAIN(TestHotkeyManager)
#include "tst_hotkeymanager.moc"
