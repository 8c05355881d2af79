// The hotkey table: chords written and read back, the defaults checked against the keys people type with
// and the desktops' own bindings, what a hand-edited settings file gives, and rebinding.
#include "config/HotkeyBindings.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velnor;

namespace {

// Short names for the modifier flags so the chord lists below read like the chords they stand for;
// super is Qt's Meta flag, which portable text writes as Meta and the display as Super.
constexpr Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers alt = Qt::AltModifier;
constexpr Qt::KeyboardModifiers shift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers super = Qt::MetaModifier;

// Parses chord text that the test itself supplies; qFatal stops the whole run on a typo, so a test
// never goes on comparing against an empty optional.
KeyChord chord(const char* text)
{
    const std::optional<KeyChord> parsed = KeyChord::fromPortableText(QString::fromLatin1(text));
    if (!parsed)
        qFatal("not a chord: %s", text);
    return *parsed;
}

} // namespace

// Each test builds HotkeyBindings over one INI file in a temporary directory, so every instance
// made within a test reads and writes the same stored entries.
class TestHotkeyBindings : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object; the INI file inside it is deleted after every test
    // function by cleanup.
    QTemporaryDir m_dir;

    // Each call gives a fresh QSettings over the same file, so values written through one instance
    // and dropped (QSettings syncs on destruction) are seen by the next; storedEntries seeds
    // entries this way, and rebinding reads back what was stored.
    std::unique_ptr<QSettings> settings() const
    {
        return std::make_unique<QSettings>(m_dir.filePath("hotkeys.ini"), QSettings::IniFormat);
    }
    // The bindings take ownership of their own QSettings and read the file as it stands when they
    // are built.
    std::unique_ptr<HotkeyBindings> bindings() const { return std::make_unique<HotkeyBindings>(settings()); }
    // Looks up the row map whose id matches and returns its note; it returns "(no row)" when no
    // row has that id, so a mistyped id fails a comparison visibly instead of comparing equal to
    // an empty note.
    static QString note(const HotkeyBindings& b, const QString& id)
    {
        for (const QVariant& row : b.rows()) {
            if (row.toMap().value("id") == id)
                return row.toMap().value("note").toString();
        }
        return "(no row)";
    }

private Q_SLOTS:
    // Runs after each test function, so an entry written by one test never reaches the next;
    // storedEntries relies on starting from a file with no hotkey entries.
    void cleanup() { QFile::remove(m_dir.filePath("hotkeys.ini")); }

    // Each row gives input text, the canonical portable text and the display text; an empty
    // portable column means the parser must refuse the input, e.g. "shift+super+ctrl+alt+f5" comes
    // back reordered as Ctrl, Alt, Shift, Meta with the key upper-cased.
    void chordTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("portable"); // empty: not a chord
        QTest::addColumn<QString>("display");
        QTest::newRow("main") << "Ctrl+Shift+Return"
                              << "Ctrl+Shift+Return"
                              << "Ctrl ⇧ ⏎";
        QTest::newRow("any order and case, Super for Meta") << "shift+super+ctrl+alt+f5"
                                                            << "Ctrl+Alt+Shift+Meta+F5"
                                                            << "Ctrl Alt ⇧ Super F5";
        QTest::newRow("a letter in lower case") << "Alt+u"
                                                << "Alt+U"
                                                << "Alt U";
        // The last plus is taken as the key, so "Ctrl++" is Ctrl with the plus key and shows as a
        // bare "+".
        QTest::newRow("the plus key") << "Ctrl++"
                                      << "Ctrl++"
                                      << "Ctrl +";
        QTest::newRow("arrows") << "Ctrl+Alt+Shift+Left"
                                << "Ctrl+Alt+Shift+Left"
                                << "Ctrl Alt ⇧ ←";
        // The refused rows cover an unknown key name, an unknown modifier, two non-modifier keys,
        // modifiers with no key, a non-ASCII key and empty text.
        QTest::newRow("an unknown key") << "Ctrl+Shift+Foo"
                                        << ""
                                        << "";
        QTest::newRow("an unknown modifier") << "Hyper+H"
                                             << ""
                                             << "";
        QTest::newRow("two keys") << "Ctrl+H+J"
                                  << ""
                                  << "";
        QTest::newRow("only modifiers") << "Ctrl+Shift+"
                                        << ""
                                        << "";
        QTest::newRow("a key outside ASCII") << "Ctrl+é"
                                             << ""
                                             << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }
    // Checks that parsing succeeds exactly when the row expects a chord, then both renderings,
    // then that portable text parses back to an equal chord, so portableText always produces a
    // form fromPortableText accepts.
    void chordTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, portable);
        QFETCH(QString, display);
        const std::optional<KeyChord> parsed = KeyChord::fromPortableText(text);
        QCOMPARE(parsed.has_value(), !portable.isEmpty());
        if (!parsed)
            return;
        QCOMPARE(parsed->portableText(), portable);
        QCOMPARE(parsed->displayText(), display);
        QCOMPARE(KeyChord::fromPortableText(parsed->portableText()), parsed);
    }

    // The defaults take no key the user types or edits with, and none of the usual desktops' own bindings
    // (GNOME 43, KDE Plasma 5.27, Xfce 4.18, Cinnamon 5.6 as Debian ships them); the three main actions
    // keep their chords.
    void defaultsLeaveTheKeyboardToOthers()
    {
        // Each entry is a KeyChord built from a key and its modifiers; a default equal to any of
        // them fails the test and prints its portable text.
        const QList<KeyChord> taken{
            // Selection, line and tab keys of editors, terminals and browsers.
            {Qt::Key_Left, ctrl | shift},
            {Qt::Key_Right, ctrl | shift},
            {Qt::Key_Up, ctrl | shift},
            {Qt::Key_Down, ctrl | shift},
            {Qt::Key_Up, alt},
            {Qt::Key_Down, alt},
            {Qt::Key_Up, alt | shift},
            {Qt::Key_Down, alt | shift},
            {Qt::Key_1, alt},
            {Qt::Key_2, alt},
            {Qt::Key_Left, ctrl | alt | shift},
            {Qt::Key_Right, ctrl | alt | shift},
            {Qt::Key_Up, ctrl | alt | shift},
            {Qt::Key_Down, ctrl | alt | shift},
            // The desktops: workspaces, moving windows between them, tiling, recording, panels.
            {Qt::Key_Left, ctrl | alt},
            {Qt::Key_Right, ctrl | alt},
            {Qt::Key_Up, ctrl | alt},
            {Qt::Key_Down, ctrl | alt},
            {Qt::Key_Left, super},
            {Qt::Key_Right, super},
            {Qt::Key_Up, super},
            {Qt::Key_Down, super},
            {Qt::Key_Left, ctrl | super},
            {Qt::Key_Right, ctrl | super},
            {Qt::Key_Left, super | alt},
            {Qt::Key_Right, super | alt},
            {Qt::Key_R, ctrl | alt | shift},
            {Qt::Key_Tab, ctrl | alt | shift},
            {Qt::Key_Escape, ctrl | alt | shift},
            {Qt::Key_Escape, ctrl | shift},
            {Qt::Key_Home, ctrl | alt},
            {Qt::Key_End, ctrl | alt},
            {Qt::Key_D, ctrl | alt},
            {Qt::Key_L, ctrl | alt},
            {Qt::Key_T, ctrl | alt},
        };
        // For every table row: the default is not in the taken list, it includes Ctrl, Alt or
        // Super (Shift alone is not enough), no two rows share a default, and row(action) finds
        // the row that carries that action.
        QSet<KeyChord> seen;
        for (const HotkeyBindings::Row& row : HotkeyBindings::table()) {
            QVERIFY2(!taken.contains(row.defaultChord), qPrintable(row.defaultChord.portableText()));
            QVERIFY2(row.defaultChord.modifiers & (ctrl | alt | super), qPrintable(row.id));
            QVERIFY(!seen.contains(row.defaultChord));
            seen.insert(row.defaultChord);
            QCOMPARE(HotkeyBindings::row(row.action).id, row.id);
        }
        // The defaults of the three main actions are pinned, so a table edit that moves them fails
        // here.
        QCOMPARE(HotkeyBindings::row(HotkeyBindings::Action::solve).defaultChord, chord("Ctrl+Shift+Return"));
        QCOMPARE(HotkeyBindings::row(HotkeyBindings::Action::screenshot).defaultChord, chord("Ctrl+Shift+H"));
        QCOMPARE(HotkeyBindings::row(HotkeyBindings::Action::toggleWorkspace).defaultChord,
                 chord("Ctrl+Shift+B"));
    }

    // What a hand-edited settings file gives: a usable chord is taken; anything else falls back to the
    // default with a warning, and the app starts all the same.
    void storedEntries_data()
    {
        // A "-" in either input column means that key is not written; the two After columns give
        // the chord each action ends up with in portable text, empty meaning no chord.
        QTest::addColumn<QString>("solve");    // hotkeys/solve as written
        QTest::addColumn<QString>("showHide"); // hotkeys/showHide as written ("-": not written)
        QTest::addColumn<QString>("solveAfter");
        QTest::addColumn<QString>("showHideAfter");
        QTest::addColumn<bool>("warns");
        // "Super+F9" is accepted without a warning and read back in canonical form as Meta+F9.
        QTest::newRow("a chord") << "Super+F9"
                                 << "-"
                                 << "Meta+F9"
                                 << "Ctrl+Shift+B" << false;
        // "none" clears the chord and does not warn.
        QTest::newRow("none clears") << "none"
                                     << "-"
                                     << ""
                                     << "Ctrl+Shift+B" << false;
        QTest::newRow("not a chord") << "Ctrl+Shift+Banana"
                                     << "-"
                                     << "Ctrl+Shift+Return"
                                     << "Ctrl+Shift+B" << true;
        // Shift+A lacks Ctrl, Alt and Super, so it is refused just as recording refuses it, and
        // solve keeps its default.
        QTest::newRow("a key people type with") << "Shift+A"
                                                << "-"
                                                << "Ctrl+Shift+Return"
                                                << "Ctrl+Shift+B" << true;
        // showHide asks for solve's default while solve still holds it, so showHide falls back to
        // its own default with a warning.
        QTest::newRow("another action's default") << "-"
                                                  << "Ctrl+Shift+Return"
                                                  << "Ctrl+Shift+Return"
                                                  << "Ctrl+Shift+B" << true;
        // Each action takes the other's default; both are accepted without a warning, since
        // neither default is still held by its own action.
        QTest::newRow("two actions swapped") << "Ctrl+Shift+B"
                                             << "Ctrl+Shift+Return"
                                             << "Ctrl+Shift+B"
                                             << "Ctrl+Shift+Return" << false;
        // solve takes showHide's default and showHide is not written, so solve keeps Ctrl+Shift+B
        // and showHide is left with no chord, with a warning.
        QTest::newRow("an earlier action took the later one's default") << "Ctrl+Shift+B"
                                                                        << "-"
                                                                        << "Ctrl+Shift+B"
                                                                        << "" << true;
    }
    // The seeding QSettings lives in its own block so it is destroyed and flushed before
    // bindings() reads the file; ignoreMessage fails the row if no warning starting with "Hotkey "
    // arrives, and failOnWarning fails it on any warning, so each row fixes whether a warning
    // appears.
    void storedEntries()
    {
        QFETCH(QString, solve);
        QFETCH(QString, showHide);
        QFETCH(QString, solveAfter);
        QFETCH(QString, showHideAfter);
        QFETCH(bool, warns);
        {
            const auto s = settings();
            if (solve != "-")
                s->setValue("hotkeys/solve", solve);
            if (showHide != "-")
                s->setValue("hotkeys/showHide", showHide);
        }
        if (warns)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Hotkey "));
        else
            QTest::failOnWarning(QRegularExpression("."));
        const auto b = bindings();
        QCOMPARE(b->chord(HotkeyBindings::Action::solve).portableText(), solveAfter);
        // toggleWorkspace is stored under the key "hotkeys/showHide"; the row id, not the enum
        // name, names the settings entry.
        QCOMPARE(b->chord(HotkeyBindings::Action::toggleWorkspace).portableText(), showHideAfter);
    }

    // Rebinding as Settings drives it: record, then Esc, Backspace, a chord, a refused chord; reset.
    void rebinding()
    {
        // The three spies count signals across the whole sequence, so each size check below also
        // proves that the earlier steps emitted nothing extra.
        auto b = bindings();
        QSignalSpy requested(b.get(), &HotkeyBindings::recordingRequested);
        QSignalSpy ended(b.get(), &HotkeyBindings::recordingEnded);
        QSignalSpy chords(b.get(), &HotkeyBindings::chordsChanged);
        const auto solve = HotkeyBindings::Action::solve;

        // Recording is started by row id; it sets recordingAction, emits recordingRequested once
        // and puts a prompt in the row's note.
        b->startRecording("solve");
        QCOMPARE(b->recordingAction(), "solve");
        QCOMPARE(requested.size(), 1);
        QVERIFY(note(*b, "solve").startsWith("Press the new keys"));
        // Esc with no modifiers stops recording and emits recordingEnded, and the chord stays
        // unchanged.
        b->recordChord({Qt::Key_Escape, {}});
        QCOMPARE(b->recordingAction(), "");
        QCOMPARE(ended.size(), 1);
        QCOMPARE(b->chord(solve), chord("Ctrl+Shift+Return"));

        b->startRecording("solve");
        // Backspace with no modifiers clears the chord; chordsChanged has fired only once at this
        // point, so the Esc step did not emit it.
        b->recordChord({Qt::Key_Backspace, {}});
        QVERIFY(b->chord(solve).isEmpty());
        QCOMPARE(chords.size(), 1);

        b->startRecording("solve");
        b->recordChord(chord("Ctrl+Alt+Shift+Y"));
        QCOMPARE(b->chord(solve), chord("Ctrl+Alt+Shift+Y"));

        // Refused, with the reason on the row; the chord stays.
        b->startRecording("solve");
        // Three refusals follow: a chord held by another action (the note names that action's
        // title), a chord with only Shift, and an empty chord; the chord recorded before stays in
        // place after all three.
        b->recordChord(chord("Ctrl+Shift+B"));
        QCOMPARE(note(*b, "solve"), "Ctrl+Shift+B is already “Show/Hide Workspace”");
        b->startRecording("solve");
        b->recordChord(chord("Shift+Y"));
        QCOMPARE(note(*b, "solve"), "Needs Ctrl, Alt or Super: Shift+Y is a key other programs type with");
        b->startRecording("solve");
        b->recordChord({});
        QCOMPARE(note(*b, "solve"), "That key cannot be a hotkey");
        QCOMPARE(b->chord(solve), chord("Ctrl+Alt+Shift+Y"));

        // The recorder could not start; a second click on the recording row stops it.
        b->startRecording("solve");
        // A failure reported by the recorder shows its message in the row's note.
        b->recordingFailed("Another program holds the keyboard; try again");
        QCOMPARE(note(*b, "solve"), "Another program holds the keyboard; try again");
        // Starting recording again on the row that is already recording stops it.
        b->startRecording("screenshot");
        b->startRecording("screenshot");
        QCOMPARE(b->recordingAction(), "");

        // Another program holds a chord: its row says so.
        b->setHeldElsewhere({chord("Ctrl+Shift+H")});
        QCOMPARE(note(*b, "screenshot"), "Held by another program: it does not reach Velnor");

        // Stored for the next run; reset brings the default back and forgets the entry.
        QCOMPARE(HotkeyBindings(settings()).chord(solve), chord("Ctrl+Alt+Shift+Y"));
        // reset brings the default back by removing the entry rather than writing the default into
        // it.
        b->reset("solve");
        QCOMPARE(b->chord(solve), chord("Ctrl+Shift+Return"));
        QVERIFY(!settings()->contains("hotkeys/solve"));
        // A cleared chord is stored as "none", which is different from a missing entry (meaning
        // the default), and a new instance reads it back as no chord.
        b->startRecording("showHide");
        b->recordChord({Qt::Key_Backspace, {}});
        QCOMPARE(settings()->value("hotkeys/showHide").toString(), "none");
        QVERIFY(HotkeyBindings(settings()).chord(HotkeyBindings::Action::toggleWorkspace).isEmpty());
    }
};

// Runs the tests under a QCoreApplication, with no GUI application object.
QTEST_GUILESS_MAIN(TestHotkeyBindings)
#include "tst_hotkeybindings.moc"
