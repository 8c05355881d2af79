/*
 * Holds the key chord bound to each workspace action, built from the fixed default table and the
 * stored settings, and produces the rows the settings page shows. Every chord change goes through
 * refusal(), which rejects chords without Ctrl, Alt or Super and chords another action holds; a
 * chord is stored only when it differs from the default. Recording a new chord is a small state
 * machine: startRecording() arms a timeout, and recordChord(), recordingFailed() or the timeout
 * ends it. In a desktop-managed session the desktop's trigger texts replace the chords in what is
 * shown, while the chords themselves are kept.
 */
#include "config/HotkeyBindings.h"

#include "core/LogCategories.h"

namespace velnor {

namespace {

constexpr Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
// The workspace's own rows sit on Ctrl+Alt+Shift with a letter or digit (E, S, D, F move it as arrows
// would; U and O step through the questions): no editing key of the usual editors, terminals and browsers,
// and no default binding of GNOME, KDE Plasma, Xfce or Cinnamon, uses those (their Ctrl+Alt+Shift bindings
// are the arrows, R, Tab and Escape).
constexpr Qt::KeyboardModifiers ctrlAltShift = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;

// The desktop's trigger ("Ctrl+Shift+Return", in its own words) as caps and as a short text: the chord's
// own when it reads as one, else the desktop's words as one cap.
QStringList triggerCaps(const QString& trigger)
{
    // An empty trigger means the desktop gave none and yields no caps at all.
    if (trigger.isEmpty())
        return {};
    if (const std::optional<KeyChord> chord = KeyChord::fromPortableText(trigger))
        return chord->keyCaps();
    return {trigger};
}

QString settingsKey(const HotkeyBindings::Row& row)
{
    // Each row is stored under the group with its id, as "<group>/solve".
    return HotkeyBindings::kSettingsGroup + u'/' + row.id;
}

} // namespace

const QList<HotkeyBindings::Row>& HotkeyBindings::table()
{
    using A = Action;
    // row() indexes this list by the Action's integer value, so the rows must stay in the enum's
    // order.
    static const QList<Row> rows{
        {A::screenshot,
         QStringLiteral("screenshot"),
         QStringLiteral(QT_TRANSLATE_NOOP("velnor::HotkeyBindings", "Solve from Screenshot")),
         {Qt::Key_H, ctrlShift}},
        {A::solve,
         QStringLiteral("solve"),
         QStringLiteral(QT_TRANSLATE_NOOP("velnor::HotkeyBindings", "AI Solve")),
         {Qt::Key_Return, ctrlShift}},
        {A::toggleWorkspace,
         QStringLiteral("showHide"),
         QStringLiteral(QT_TRANSLATE_NOOP("velnor::HotkeyBindings", "Show/Hide Workspace")),
         {Qt::Key_B, ctrlShift}},
        {A::moveWorkspaceLeft,
         QStringLiteral("moveLeft"),
         QStringLiteral(QT_TRANSLATE_NOOP("velnor::HotkeyBindings", "Move Workspace Left")),
         {Qt::Key_S, ctrlAltShift},
         true},
        {A::moveWorkspaceRight,
         QStringLiteral("moveRight"),
         QStringLiteral(QT_TRANSLATE_NOOP("velnor::HotkeyBindings", "Move Workspace Right")),
         {Qt::Key_F, ctrlAltShift},
         true},
        {A::moveWorkspaceUp,
         QStringLiteral("moveUp"),
         QStringLiteral(QT_TRANSLATE_NOOP("velnor::HotkeyBindings", "Move Workspace Up")),
         {Qt::Key_E, ctrlAltShift},
         true},
        {A::moveWorkspaceDown,
         QStringLiteral("moveDown"),
         QStringLiteral(QT_TRANSLATE_NOOP("velnor::HotkeyBindings", "Move Workspace Down")),
         {Qt::Key_D, ctrlAltShift},
         true},
        {A::toggleTranscript,
         QStringLiteral("toggleTranscript"),
         QStringLiteral(QT_TRANSLATE_NOOP("velnor::HotkeyBindings", "Show/Hide Transcript")),
         {Qt::Key_1, ctrlAltShift},
         true},
        {A::toggleQA,
         QStringLiteral("toggleQA"),
         QStringLiteral(QT_TRANSLATE_NOOP("velnor::HotkeyBindings", "Show/Hide Q&A")),
         {Qt::Key_2, ctrlAltShift},
         true},
        {A::previousQuestion,
         QStringLiteral("previousQuestion"),
         QStringLiteral(QT_TRANSLATE_NOOP("velnor::HotkeyBindings", "Previous Question")),
         {Qt::Key_U, ctrlAltShift},
         true},
        {A::nextQuestion,
         QStringLiteral("nextQuestion"),
         QStringLiteral(QT_TRANSLATE_NOOP("velnor::HotkeyBindings", "Next Question")),
         {Qt::Key_O, ctrlAltShift},
         true},
    };
    return rows;
}

const HotkeyBindings::Row& HotkeyBindings::row(Action action)
{
    // Depends on the table order matching the Action values.
    return table()[int(action)];
}

QString HotkeyBindings::labelText(Action action)
{
    // The table keeps the English label, marked with QT_TRANSLATE_NOOP under this class's context,
    // and tr() translates it at call time.
    return tr(row(action).label.toUtf8().constData());
}

std::optional<HotkeyBindings::Action> HotkeyBindings::actionOf(QStringView id)
{
    // A linear scan over the eleven rows. An unknown id gives nullopt, which startRecording() and
    // reset() treat as a no-op.
    for (const Row& r : table()) {
        if (r.id == id)
            return r.action;
    }
    return std::nullopt;
}

HotkeyBindings::HotkeyBindings(std::unique_ptr<QSettings> settings, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
    // Single-shot: it ends a recording that got no key within kRecordingTimeoutMs.
    m_recordingTimeout.setSingleShot(true);
    m_recordingTimeout.setInterval(kRecordingTimeoutMs);
    connect(&m_recordingTimeout, &QTimer::timeout, this, [this] {
        // The timeout can arrive after the recording ended another way; only a recording still
        // active is ended and noted.
        if (const std::optional<Action> action = m_recording) {
            endRecording();
            setNote(*action, tr("No key pressed; nothing changed"));
        }
    });

    // Chords already given to earlier rows, in table order. The first row to claim a chord keeps
    // it.
    QSet<KeyChord> taken;
    for (const Row& r : table()) {
        KeyChord chosen = r.defaultChord;
        const QString key = settingsKey(r);
        // A null settings pointer means defaults only, and store() then writes nothing.
        if (m_settings && m_settings->contains(key)) {
            const QString text = m_settings->value(key).toString().trimmed();
            // The none word, in any case, is a deliberate absence of a hotkey, distinct from a
            // missing key, which means the default.
            if (text.compare(kNone, Qt::CaseInsensitive) == 0) {
                chosen = {};
            } else if (const std::optional<KeyChord> stored = KeyChord::fromPortableText(text);
                       stored && refusal(r.action, *stored).isEmpty() && !taken.contains(*stored)) {
                // refusal() still enforces the modifier rule here. Its clash check sees only rows
                // already loaded, and the taken set covers the same rows.
                chosen = *stored;
            } else {
                // An unparsable, modifier-less or clashing stored chord falls back to the default.
                // The logged text is cut to 64 characters.
                qCWarning(lcHotkeyManager,
                          "Hotkey setting %s = \"%s\" is not a usable key chord; using the default %s",
                          qPrintable(key), qPrintable(text.left(64)),
                          qPrintable(r.defaultChord.portableText()));
            }
        }
        // The default itself can clash when an earlier row stored it. Example: solve stored as
        // Ctrl+Shift+B takes showHide's default, so showHide gets no chord rather than taking it
        // back.
        if (taken.contains(chosen)) {
            qCWarning(lcHotkeyManager, "Hotkey %s of \"%s\" is another action's; \"%s\" has none",
                      qPrintable(chosen.portableText()), qPrintable(r.label), qPrintable(r.label));
            chosen = {};
        }
        // Empty chords are never inserted, so any number of rows can have no hotkey.
        if (!chosen.isEmpty())
            taken.insert(chosen);
        m_chords.insert(r.action, chosen);
    }
}

HotkeyBindings::~HotkeyBindings() = default;

QString HotkeyBindings::refusal(Action action, KeyChord chord) const
{
    // Clearing a hotkey is always allowed.
    if (chord.isEmpty())
        return {};
    // Shift alone is not enough.
    if (!(chord.modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        return tr("Needs Ctrl, Alt or Super: %1 is a key other programs type with").arg(chord.spokenText());
    }
    for (auto it = m_chords.cbegin(); it != m_chords.cend(); ++it) {
        // An action choosing its own current chord again is not a clash.
        if (it.key() != action && it.value() == chord)
            return tr("%1 is already “%2”").arg(chord.spokenText(), labelText(it.key()));
    }
    return {};
}

bool HotkeyBindings::setChord(Action action, KeyChord chord)
{
    const QString why = refusal(action, chord);
    if (!why.isEmpty()) {
        setNote(action, why);
        return false;
    }
    // An accepted request clears any earlier refusal or timeout note.
    m_notes.remove(action);
    // Setting the same chord again still emits changed, so the cleared note reaches the view;
    // chordsChanged and storing are skipped.
    if (m_chords.value(action) == chord) {
        Q_EMIT changed();
        return true;
    }
    m_chords.insert(action, chord);
    store(action);
    qCInfo(lcHotkeyManager, "Hotkey of \"%s\" set to %s", qPrintable(row(action).label),
           chord.isEmpty() ? "none" : qPrintable(chord.portableText()));
    Q_EMIT changed();
    Q_EMIT chordsChanged();
    return true;
}

void HotkeyBindings::store(Action action)
{
    if (!m_settings)
        return;
    const Row& r = row(action);
    const KeyChord chord = m_chords.value(action);
    // A chord equal to the default is removed from settings, so loading falls back to the table's
    // default; an empty chord is stored as the none word.
    if (chord == r.defaultChord)
        m_settings->remove(settingsKey(r));
    else
        m_settings->setValue(settingsKey(r), chord.isEmpty() ? kNone : chord.portableText());
    // sync() writes at once instead of waiting for QSettings' deferred write.
    m_settings->sync();
}

QVariantList HotkeyBindings::rows() const
{
    QVariantList list;
    for (const Row& r : table()) {
        const KeyChord chord = m_chords.value(r.action);
        QString note = m_notes.value(r.action);
        // In a Wayland session the desktop's word on a shortcut, once it has given one; the table's chord
        // (offered to it) before.
        const bool told = m_desktopManaged && m_desktopTriggers.contains(r.action);
        const QString trigger = m_desktopTriggers.value(r.action);
        // Notes take priority in this order: a stored refusal or timeout note, then the desktop
        // note, then the recording prompt, then the held-elsewhere warning.
        if (note.isEmpty() && m_desktopManaged)
            note = told && trigger.isEmpty() ? tr("Not bound by the desktop")
                                             : tr("Kept by the desktop: change it in its settings");
        if (note.isEmpty() && m_recording == r.action)
            note = tr("Press the new keys: Esc cancels, Backspace clears");
        else if (note.isEmpty() && !chord.isEmpty() && m_heldElsewhere.contains(chord))
            note = tr("Held by another program: it does not reach Velnor");
        // When desktop-managed, keys, text and spoken come from the trigger text alone, so with no
        // trigger reported they are empty and read None. isDefault always compares the stored
        // chord, not the trigger.
        list.append(QVariantMap{
            {QStringLiteral("id"), r.id},
            {QStringLiteral("label"), labelText(r.action)},
            {QStringLiteral("keys"), m_desktopManaged ? triggerCaps(trigger) : chord.keyCaps()},
            {QStringLiteral("text"), m_desktopManaged
                                         ? (trigger.isEmpty() ? tr("None") : triggerCaps(trigger).join(u' '))
                                     : chord.isEmpty() ? tr("None")
                                                       : chord.displayText()},
            {QStringLiteral("spoken"),
             m_desktopManaged  ? (trigger.isEmpty() ? tr("none", "no hotkey, as spoken") : trigger)
             : chord.isEmpty() ? tr("none", "no hotkey, as spoken")
                               : chord.spokenText()},
            {QStringLiteral("note"), note},
            {QStringLiteral("isDefault"), chord == r.defaultChord},
            {QStringLiteral("recording"), m_recording == r.action},
        });
    }
    return list;
}

QVariantMap HotkeyBindings::keyCaps() const
{
    QVariantMap caps;
    for (const Row& r : table()) {
        const QString trigger = m_desktopTriggers.value(r.action);
        const bool told = m_desktopManaged && m_desktopTriggers.contains(r.action);
        // Unlike rows(), this shows the stored chord until the desktop has reported the action.
        caps.insert(r.id, told ? triggerCaps(trigger) : m_chords.value(r.action).keyCaps());
    }
    return caps;
}

QVariantMap HotkeyBindings::chordTexts() const
{
    QVariantMap texts;
    for (const Row& r : table()) {
        const bool told = m_desktopManaged && m_desktopTriggers.contains(r.action);
        texts.insert(r.id, told ? triggerCaps(m_desktopTriggers.value(r.action)).join(u' ')
                                : m_chords.value(r.action).displayText());
    }
    return texts;
}

QString HotkeyBindings::recordingAction() const
{
    // Empty when no recording is active.
    return m_recording ? row(*m_recording).id : QString();
}

void HotkeyBindings::startRecording(const QString& id)
{
    const std::optional<Action> action = actionOf(id);
    if (!action)
        return;
    // Starting the row that is already recording toggles recording off.
    if (m_recording == action) {
        cancelRecording();
        return;
    }
    // Switching rows ends the old recording first, so recordingEnded comes before the new
    // recordingRequested.
    if (m_recording)
        endRecording();
    m_recording = action;
    m_notes.remove(*action);
    // Restarts the full timeout for the new row.
    m_recordingTimeout.start();
    Q_EMIT changed();
    Q_EMIT recordingRequested();
}

void HotkeyBindings::cancelRecording()
{
    if (m_recording)
        endRecording();
}

void HotkeyBindings::endRecording()
{
    // Every way a recording ends comes through here: state cleared, timer stopped, both signals
    // emitted.
    m_recording.reset();
    m_recordingTimeout.stop();
    Q_EMIT changed();
    Q_EMIT recordingEnded();
}

void HotkeyBindings::reset(const QString& id)
{
    const std::optional<Action> action = actionOf(id);
    if (!action)
        return;
    // Reset also ends any recording in progress, on whichever row.
    if (m_recording)
        endRecording();
    const KeyChord chord = row(*action).defaultChord;
    // The default may have gone to another action meanwhile: say so rather than take it back.
    setChord(*action, chord);
}

void HotkeyBindings::recordChord(KeyChord chord)
{
    const std::optional<Action> action = m_recording;
    if (!action)
        return;
    // The recording ends before the chord is judged, so even a refused chord leaves recording off.
    endRecording();
    // Only chord modifiers count. Plain Escape cancels and plain Backspace clears, while
    // Ctrl+Escape or Ctrl+Backspace are treated as ordinary chords.
    const Qt::KeyboardModifiers held = chord.modifiers & KeyChord::chordModifiers;
    if (chord.key == Qt::Key_Escape && !held)
        return;
    if (chord.key == Qt::Key_Backspace && !held) {
        setChord(*action, {});
        return;
    }
    // A chord that KeyChord reports empty gets a note instead of clearing the hotkey.
    if (chord.isEmpty()) {
        setNote(*action, tr("That key cannot be a hotkey"));
        return;
    }
    setChord(*action, chord);
}

void HotkeyBindings::recordingFailed(const QString& reason)
{
    if (const std::optional<Action> action = m_recording) {
        endRecording();
        setNote(*action, reason);
    }
}

void HotkeyBindings::setHeldElsewhere(const QSet<KeyChord>& chords)
{
    // An equal set emits nothing.
    if (chords == m_heldElsewhere)
        return;
    m_heldElsewhere = chords;
    Q_EMIT changed();
}

void HotkeyBindings::setDesktopTriggers(const QHash<Action, QString>& triggers)
{
    // The first call emits even with equal triggers, because it also switches the session to
    // desktop-managed.
    if (triggers == m_desktopTriggers && m_desktopManaged)
        return;
    m_desktopTriggers = triggers;
    m_desktopManaged = true;
    Q_EMIT changed();
}

void HotkeyBindings::setDesktopManaged(bool managed)
{
    if (managed == m_desktopManaged)
        return;
    // Switching off keeps the reported triggers, and they show again if managed is switched on.
    m_desktopManaged = managed;
    Q_EMIT changed();
}

void HotkeyBindings::setNote(Action action, const QString& note)
{
    // A note replaces any earlier one for that action. It lasts until an accepted setChord() or a
    // new recording on that row removes it.
    m_notes.insert(action, note);
    Q_EMIT changed();
}

} // namespace velnor
