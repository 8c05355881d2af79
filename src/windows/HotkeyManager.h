// Global hotkeys: key presses matched against a table while any application has the focus, their actions run
// on the main thread and the presses swallowed, so the focused application never sees them. On X11 every row
// is a set of key grabs on the root window, held only while the row is in the table: the owner swaps the
// table as what can act changes, and the grabs follow at once. A process-local key filter also answers while
// a Velnor window has the focus (the only way keys reach Velnor where X11 key grabs cannot work). The manager
// can also record the next chord the user presses, for rebinding, by taking the whole keyboard for a moment.
#pragma once

#include "core/KeyChord.h"
#include "windows/X11KeyGrabs.h"

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <functional>

namespace velnor {

class HotkeyManager : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // One row of the table: the chord and the action.
    struct Action {
        Qt::Key key = Qt::Key_unknown;
        Qt::KeyboardModifiers modifiers;
        std::function<void()> handler;

        KeyChord chord() const { return {key, modifiers}; }
    };

    explicit HotkeyManager(QObject* parent = nullptr);
    ~HotkeyManager() override;

    // The process's instance, created on first use.
    static HotkeyManager& shared();

    // Whether global keys can work in this session: true on X11, where no permission is needed.
    static bool canGrabKeys();

    // Installs the key filter and, when trusted, grabs the table's rows. Once per run.
    void start();
    bool isStarted() const { return m_started; }

    // Replaces the table, first matching row wins. Once started, the grabs follow: the rows that left are
    // released and the new ones grabbed, and each change of the grabbed chords is logged once.
    void setActions(QList<Action> actions);
    const QList<Action>& actions() const { return m_actions; }

    // The chords of the table another program holds (as of the last grab), and whether it holds this one now
    // (asked of the server by grabbing it for a moment; false for a chord this manager holds).
    QSet<KeyChord> heldElsewhere() const { return m_heldElsewhere; }
    bool isHeldElsewhere(KeyChord chord);

    // The row a key with these modifiers runs, or -1.
    static int match(const QList<Action>& actions, Qt::Key key, Qt::KeyboardModifiers modifiers);

    // Takes the keyboard until the next key that is not a modifier is pressed; chordPressed reports it and
    // the keyboard is given back. False when the keyboard cannot be taken (no X11, or another program holds
    // it). The table does not act meanwhile.
    bool startRecording();
    void stopRecording();
    bool isRecording() const { return m_recording; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    // The held-elsewhere chords changed.
    void heldElsewhereChanged();
    // The key pressed while recording, with exactly the modifiers held.
    void chordPressed(velnor::KeyChord chord);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void regrab();
    void run(int row);
    QList<x11::KeyGrab> combinationsOf(KeyChord chord) const;

    bool m_started = false;
    bool m_grabbing = false;
    bool m_recording = false;
    QList<Action> m_actions;
    x11::ModifierMasks m_masks;
    uint16_t m_relevantState = 0;
    // Grabbed (keycode << 16 | modifier state) → row.
    QHash<uint32_t, int> m_grabs;
    QSet<KeyChord> m_heldElsewhere;
    QString m_grabbedDescription;
};

} // namespace velnor
