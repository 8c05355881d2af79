/*
 * Converts key chords to and from text in three forms: stored, key caps and spoken. Two name
 * tables drive this, one for named keys and one for modifiers, with computed fallbacks for F-keys
 * and printable ASCII. parts() builds every output form as the modifiers in table order followed
 * by the key. fromPortableText splits the text on '+' without losing a plus key, reads every piece
 * but the last as a modifier and the last as the key. Hashing masks the modifiers the same way
 * operator== does.
 */
#include "core/KeyChord.h"

#include <QHashFunctions>
#include <array>

namespace velnor {

namespace {

// One named key and its three spellings; keys missing from keyNames fall back to the F-key and
// ASCII rules in keyText and keyOf.
struct KeyName {
    Qt::Key key;
    const char* text;  // as stored
    const char* cap;   // as shown (UTF-8)
    const char* words; // as spoken
};

// keyOf matches only the stored column (case-insensitively), so "Esc" parses but "Escape" and
// "PgDn" do not.
constexpr std::array keyNames{
    KeyName{Qt::Key_Return, "Return", "⏎", "Return"},
    KeyName{Qt::Key_Enter, "Enter", "Enter", "Enter"},
    KeyName{Qt::Key_Left, "Left", "←", "Left"},
    KeyName{Qt::Key_Up, "Up", "↑", "Up"},
    KeyName{Qt::Key_Right, "Right", "→", "Right"},
    KeyName{Qt::Key_Down, "Down", "↓", "Down"},
    KeyName{Qt::Key_Escape, "Esc", "Esc", "Escape"},
    KeyName{Qt::Key_Tab, "Tab", "Tab", "Tab"},
    KeyName{Qt::Key_Backspace, "Backspace", "⌫", "Backspace"},
    KeyName{Qt::Key_Delete, "Del", "Del", "Delete"},
    KeyName{Qt::Key_Insert, "Ins", "Ins", "Insert"},
    KeyName{Qt::Key_Home, "Home", "Home", "Home"},
    KeyName{Qt::Key_End, "End", "End", "End"},
    KeyName{Qt::Key_PageUp, "PgUp", "PgUp", "Page Up"},
    KeyName{Qt::Key_PageDown, "PgDown", "PgDn", "Page Down"},
    KeyName{Qt::Key_Print, "Print", "Print", "Print"},
    KeyName{Qt::Key_Pause, "Pause", "Pause", "Pause"},
    KeyName{Qt::Key_Space, "Space", "Space", "Space"},
};

struct ModifierName {
    Qt::KeyboardModifier modifier;
    const char* text;
    const char* cap;
    const char* words;
};

// The order chords are written and shown in.
constexpr std::array modifierNames{
    ModifierName{Qt::ControlModifier, "Ctrl", "Ctrl", "Ctrl"},
    ModifierName{Qt::AltModifier, "Alt", "Alt", "Alt"},
    ModifierName{Qt::ShiftModifier, "Shift", "⇧", "Shift"},
    ModifierName{Qt::MetaModifier, "Meta", "Super", "Super"},
};

// Selects which column of a name row is used.
enum class Form { stored, cap, spoken };

// Checks the table first, then computes the text; for any other key it returns an empty text.
QString keyText(Qt::Key key, Form form)
{
    for (const KeyName& name : keyNames) {
        if (name.key == key) {
            const char* text = form == Form::stored ? name.text : form == Form::cap ? name.cap : name.words;
            return QString::fromUtf8(text);
        }
    }
    // F1 to F35 are consecutive in Qt::Key, e.g. Key_F5 - Key_F1 = 4, giving "F5".
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return QStringLiteral("F%1").arg(int(key - Qt::Key_F1) + 1);
    // For printable ASCII, the Qt::Key code equals the character code, so Key_H gives "H"; Space
    // is excluded here because the table names it.
    if (key > Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return QString(QChar(char16_t(key)));
    return {};
}

// Resolves a table name, then a single printable character, then "F" followed by a number.
std::optional<Qt::Key> keyOf(QStringView text)
{
    for (const KeyName& name : keyNames) {
        if (text.compare(QLatin1String(name.text), Qt::CaseInsensitive) == 0)
            return name.key;
    }
    if (text.size() == 1) {
        // Qt::Key letter codes are the uppercase ones, so "h" gives Key_H (0x48); a single
        // character outside printable ASCII is rejected.
        const char16_t c = QChar(text.front()).toUpper().unicode();
        if (c > 0x20 && c <= 0x7e)
            return Qt::Key(c);
        return std::nullopt;
    }
    // "f12" gives 12, so Key_F1 + 11; "F0", "F36" and "Fx" fail and fall through to nullopt.
    if (text.size() >= 2 && (text.front() == u'F' || text.front() == u'f')) {
        bool ok = false;
        const int n = text.mid(1).toInt(&ok);
        if (ok && n >= 1 && n <= 35)
            return Qt::Key(Qt::Key_F1 + n - 1);
    }
    return std::nullopt;
}

// Accepts "Control" and "Super" as aliases besides the table's stored names; the table's "Meta"
// also gives MetaModifier.
std::optional<Qt::KeyboardModifier> modifierOf(QStringView text)
{
    if (text.compare(u"Control", Qt::CaseInsensitive) == 0)
        return Qt::ControlModifier;
    if (text.compare(u"Super", Qt::CaseInsensitive) == 0)
        return Qt::MetaModifier;
    for (const ModifierName& name : modifierNames) {
        if (text.compare(QLatin1String(name.text), Qt::CaseInsensitive) == 0)
            return name.modifier;
    }
    return std::nullopt;
}

// An empty chord gives an empty list, so portableText() is "". Modifiers appear in modifierNames
// order whatever order they were set in, and bits outside the table are not written.
QStringList parts(const KeyChord& chord, Form form)
{
    QStringList result;
    if (chord.isEmpty())
        return result;
    for (const ModifierName& name : modifierNames) {
        if (chord.modifiers & name.modifier) {
            const char* text = form == Form::stored ? name.text : form == Form::cap ? name.cap : name.words;
            result.append(QString::fromUtf8(text));
        }
    }
    result.append(keyText(chord.key, form));
    return result;
}

} // namespace

QString KeyChord::portableText() const
{
    return parts(*this, Form::stored).join(u'+');
}

std::optional<KeyChord> KeyChord::fromPortableText(QStringView text)
{
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // "Ctrl++" ends with the plus key.
    QList<QStringView> pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'+' && i > start) {
            pieces.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    pieces.append(text.mid(start));
    KeyChord chord;
    // Every piece but the last must be a modifier; a repeat is ORed in, so "Ctrl+Ctrl+A" reads as
    // Ctrl+A, while "Ctrl+A+B" fails on "A".
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        const std::optional<Qt::KeyboardModifier> modifier = modifierOf(pieces[i].trimmed());
        if (!modifier)
            return std::nullopt;
        chord.modifiers |= *modifier;
    }
    // Pieces are trimmed, so "Ctrl + A" parses; a lone modifier such as "Ctrl" fails here because
    // it is not a key.
    const std::optional<Qt::Key> key = keyOf(pieces.last().trimmed());
    if (!key)
        return std::nullopt;
    chord.key = *key;
    return chord;
}

QStringList KeyChord::keyCaps() const
{
    return parts(*this, Form::cap);
}

// The caps are joined with spaces, e.g. "Ctrl ⇧ ⏎".
QString KeyChord::displayText() const
{
    return keyCaps().join(u' ');
}

// The spoken words are joined with '+', e.g. "Ctrl+Shift+Page Up".
QString KeyChord::spokenText() const
{
    return parts(*this, Form::spoken).join(u'+');
}

// Masks the modifiers with chordModifiers, as operator== does, so chords that compare equal also
// hash equal.
size_t qHash(const KeyChord& chord, size_t seed)
{
    return qHashMulti(seed, int(chord.key), int(chord.modifiers & KeyChord::chordModifiers));
}

} // namespace velnor
