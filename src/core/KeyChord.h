// A key chord: one key with exactly the modifiers held with it (Shift, Ctrl, Alt, Super; lock keys aside).
// Written for storage as Qt's key sequences write it ("Ctrl+Shift+Return"), read back strictly, and shown as
// key caps.
#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <Qt>
#include <optional>

namespace velnor {

struct KeyChord {
    // The modifiers a chord is made of; any other bit (the keypad's) is not part of it.
    static constexpr Qt::KeyboardModifiers chordModifiers{Qt::ControlModifier | Qt::AltModifier |
                                                          Qt::ShiftModifier | Qt::MetaModifier};

    Qt::Key key = Qt::Key_unknown;
    Qt::KeyboardModifiers modifiers;

    bool isEmpty() const { return key == Qt::Key_unknown; }

    // "Ctrl+Alt+Shift+Meta+Return": the modifiers in that order, then the key; empty for no chord.
    QString portableText() const;
    // The chord of a text written that way (modifier names in any order and case, "Super" for Meta); none
    // for an unknown key or modifier, a key that is a modifier itself, or more than one key.
    static std::optional<KeyChord> fromPortableText(QStringView text);

    // The caps a user sees: "Ctrl", "Alt", "⇧", "Super", then the key ("H", "⏎", "←", "F5").
    QStringList keyCaps() const;
    // The caps one after another, separated by spaces ("Ctrl ⇧ ⏎").
    QString displayText() const;
    // The chord in words for assistive technology ("Ctrl+Shift+Return").
    QString spokenText() const;

    friend bool operator==(const KeyChord& a, const KeyChord& b)
    {
        return a.key == b.key && (a.modifiers & chordModifiers) == (b.modifiers & chordModifiers);
    }
};

size_t qHash(const KeyChord& chord, size_t seed = 0);

} // namespace velnor

Q_DECLARE_METATYPE(velnor::KeyChord)
