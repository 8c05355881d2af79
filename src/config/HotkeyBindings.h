// The application's hotkeys as one table: every action with its label, its default chord and the chord the
// user chose, stored in the settings file under "hotkeys/<id>". The control bar's key caps, the settings
// rows and the workspace's hints all read it. Rebinding happens here: a row records the next chord pressed
// (the recorder itself is the desktop's, started through recordingRequested), Esc cancels, Backspace
// clears, and a chord another action has, or one without Ctrl, Alt or Super, is refused with the reason on
// the row. Main thread only.
#pragma once

#include "core/KeyChord.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QSettings>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

namespace velnor {

class HotkeyBindings : public QObject {
    Q_OBJECT
    /// One map per action, in table order: id, label, keys (caps), text, spoken, note, isDefault, recording.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed FINAL)
    /// The caps of each action's chord by id (an empty list for an action without one).
    Q_PROPERTY(QVariantMap keyCaps READ keyCaps NOTIFY changed FINAL)
    /// The chord of each action by id as one short text ("Ctrl ⇧ ⏎"; empty without one).
    Q_PROPERTY(QVariantMap chordTexts READ chordTexts NOTIFY changed FINAL)
    /// The id of the action recording its chord now, or empty.
    Q_PROPERTY(QString recordingAction READ recordingAction NOTIFY changed FINAL)

public:
    enum class Action {
        screenshot,
        solve,
        toggleWorkspace,
        moveWorkspaceLeft,
        moveWorkspaceRight,
        moveWorkspaceUp,
        moveWorkspaceDown,
        toggleTranscript,
        toggleQA,
        previousQuestion,
        nextQuestion,
    };
    Q_ENUM(Action)

    struct Row {
        Action action;
        QString id;    // the settings key under "hotkeys/" and the name QML uses
        QString label; // in English, as the log names it; labelText() is what Settings lists
        KeyChord defaultChord;
        bool workspaceOnly = false; // acts on the workspace, so it is held only while the workspace shows
    };

    // The table, in the order a key press is matched and the rows are listed.
    static const QList<Row>& table();
    static const Row& row(Action action);
    // The action's label in the user's language.
    static QString labelText(Action action);
    static std::optional<Action> actionOf(QStringView id);

    static inline const QString kSettingsGroup = QStringLiteral("hotkeys");
    static inline const QString kNone = QStringLiteral("none");
    // How long a recording waits for a key before it gives the keyboard back.
    static constexpr int kRecordingTimeoutMs = 10000;

    // Reads the chosen chords once; an entry that is not a chord, or that another action has already,
    // falls back to the default (or to none when that is taken too) with a warning.
    explicit HotkeyBindings(std::unique_ptr<QSettings> settings, QObject* parent = nullptr);
    ~HotkeyBindings() override;

    KeyChord chord(Action action) const { return m_chords.value(action); }
    // Why the chord cannot be the action's: empty when it can.
    QString refusal(Action action, KeyChord chord) const;
    // Sets and stores the chord (an empty chord clears the action) unless it is refused; the reason is then
    // the row's note. Returns whether it was taken.
    bool setChord(Action action, KeyChord chord);

    QVariantList rows() const;
    QVariantMap keyCaps() const;
    QVariantMap chordTexts() const;
    QString recordingAction() const;
    std::optional<Action> recording() const { return m_recording; }

    // Records the next chord for the action (id); a second click on the recording row cancels.
    Q_INVOKABLE void startRecording(const QString& id);
    Q_INVOKABLE void cancelRecording();
    // Back to the default chord.
    Q_INVOKABLE void reset(const QString& id);

    // What the recorder heard: Esc alone cancels, Backspace alone clears, anything else is the new chord.
    void recordChord(KeyChord chord);
    // The recorder could not take the keyboard.
    void recordingFailed(const QString& reason);

    // The chords another program holds: their rows say so.
    void setHeldElsewhere(const QSet<KeyChord>& chords);

    // In a Wayland session the desktop keeps the shortcuts: the triggers it reports (its own words, "Ctrl+
    // Shift+Return") are what the caps, hints and rows show, and rebinding happens in its settings.
    void setDesktopTriggers(const QHash<Action, QString>& triggers);
    bool hasDesktopTriggers() const { return m_desktopManaged; }
    void setDesktopManaged(bool managed);

Q_SIGNALS:
    void changed();
    // A chord was set, cleared or reset: the grabs follow.
    void chordsChanged();
    // The desktop's recorder is to start (the keyboard taken) or stop.
    void recordingRequested();
    void recordingEnded();

private:
    void setNote(Action action, const QString& note);
    void endRecording();
    void store(Action action);

    std::unique_ptr<QSettings> m_settings;
    QHash<Action, KeyChord> m_chords;
    QHash<Action, QString> m_notes;
    QSet<KeyChord> m_heldElsewhere;
    QHash<Action, QString> m_desktopTriggers;
    bool m_desktopManaged = false;
    std::optional<Action> m_recording;
    QTimer m_recordingTimeout;
};

} // namespace velnor
