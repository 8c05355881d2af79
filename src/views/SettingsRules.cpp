/*
 * Holds the settings panel's fixed lists and its balance formatting. A single table of language
 * codes and English names, marked for translation, feeds both the ordered code list for the menu
 * and a lookup hash used to name a code. Both are built once on first use and then shared. The
 * balance helpers turn an optional minute count into a short text and a colour tone, and they
 * treat "no figure" separately from zero.
 */
#include "views/SettingsRules.h"

#include <QCoreApplication>
#include <QHash>

namespace velnor {

namespace {

// code is the lower-case key; name is the English source text that the catalogue translates under
// the context "SettingsRules".
struct Language {
    const char* code;
    const char* name;
};

// The order here is the menu order that meetingLanguageCodes returns. Codes must be lower case,
// because languageDisplayName lower-cases its input before the lookup.
constexpr Language kLanguages[] = {
    {"zh", QT_TRANSLATE_NOOP("SettingsRules", "Chinese")},
    {"en", QT_TRANSLATE_NOOP("SettingsRules", "English")},
    {"ja", QT_TRANSLATE_NOOP("SettingsRules", "Japanese")},
    {"ko", QT_TRANSLATE_NOOP("SettingsRules", "Korean")},
    {"de", QT_TRANSLATE_NOOP("SettingsRules", "German")},
    {"fr", QT_TRANSLATE_NOOP("SettingsRules", "French")},
    {"es", QT_TRANSLATE_NOOP("SettingsRules", "Spanish")},
    {"pt", QT_TRANSLATE_NOOP("SettingsRules", "Portuguese")},
    {"ru", QT_TRANSLATE_NOOP("SettingsRules", "Russian")},
    {"ar", QT_TRANSLATE_NOOP("SettingsRules", "Arabic")},
    {"it", QT_TRANSLATE_NOOP("SettingsRules", "Italian")},
    {"hi", QT_TRANSLATE_NOOP("SettingsRules", "Hindi")},
    {"id", QT_TRANSLATE_NOOP("SettingsRules", "Indonesian")},
    {"th", QT_TRANSLATE_NOOP("SettingsRules", "Thai")},
    {"tr", QT_TRANSLATE_NOOP("SettingsRules", "Turkish")},
    {"uk", QT_TRANSLATE_NOOP("SettingsRules", "Ukrainian")},
    {"vi", QT_TRANSLATE_NOOP("SettingsRules", "Vietnamese")},
    {"cs", QT_TRANSLATE_NOOP("SettingsRules", "Czech")},
    {"da", QT_TRANSLATE_NOOP("SettingsRules", "Danish")},
    {"fil", QT_TRANSLATE_NOOP("SettingsRules", "Filipino")},
    {"fi", QT_TRANSLATE_NOOP("SettingsRules", "Finnish")},
    {"is", QT_TRANSLATE_NOOP("SettingsRules", "Icelandic")},
    {"ms", QT_TRANSLATE_NOOP("SettingsRules", "Malay")},
    {"no", QT_TRANSLATE_NOOP("SettingsRules", "Norwegian")},
    {"pl", QT_TRANSLATE_NOOP("SettingsRules", "Polish")},
    {"sv", QT_TRANSLATE_NOOP("SettingsRules", "Swedish")},
};

} // namespace

const QStringList& meetingLanguageCodes()
{
    // This function-local static is built on the first call, with initialisation made thread-safe
    // by C++. It is returned by reference and lives for the rest of the program.
    static const QStringList codes = [] {
        QStringList list;
        for (const Language& l : kLanguages)
            list.append(QString::fromLatin1(l.code));
        return list;
    }();
    return codes;
}

const QStringList& codeLanguages()
{
    // This list is separate from kLanguages: these names are shown as they are and are not
    // translated.
    static const QStringList languages = {
        QStringLiteral("Python"), QStringLiteral("TypeScript"), QStringLiteral("JavaScript"),
        QStringLiteral("Java"),   QStringLiteral("Go"),         QStringLiteral("C++"),
        QStringLiteral("C#"),     QStringLiteral("Swift"),      QStringLiteral("Kotlin"),
        QStringLiteral("Rust"),
    };
    return languages;
}

QString languageDisplayName(const QString& code)
{
    // The hash stores the untranslated English names, so each call does a fresh translation and
    // follows a change of language at run time.
    static const QHash<QString, QString> names = [] {
        QHash<QString, QString> map;
        for (const Language& l : kLanguages)
            map.insert(QString::fromLatin1(l.code), QString::fromLatin1(l.name));
        return map;
    }();
    // The lookup ignores case through toLower, so "DE" finds German, while an unknown "xx" comes
    // back as "XX".
    const auto it = names.constFind(code.toLower());
    // The stored name goes back through toUtf8 because translate takes its source text as char*.
    // That text matches the QT_TRANSLATE_NOOP entry in the table.
    return it != names.constEnd() ? QCoreApplication::translate("SettingsRules", it->toUtf8().constData())
                                  : code.toUpper();
}

QString balanceText(std::optional<qint64> minutes)
{
    // nullopt means there is no figure yet and reads "--", which is distinct from 0, which reads
    // "0m".
    if (!minutes)
        return QStringLiteral("--");
    const qint64 m = *minutes;
    // For example, 45 gives "45m"; 125 gives 125/60 = 2 and 125%60 = 5, so "2h 5m"; 60 gives "1h
    // 0m".
    if (m < 60)
        return QCoreApplication::translate("SettingsRules", "%1m", "minutes of time balance").arg(m);
    return QCoreApplication::translate("SettingsRules", "%1h %2m", "hours and minutes of time balance")
        .arg(m / 60)
        .arg(m % 60);
}

BalanceTone::Tone balanceTone(std::optional<qint64> minutes)
{
    // An unknown balance is drawn plain rather than as a warning.
    if (!minutes)
        return BalanceTone::Tone::Primary;
    // A balance under one minute, zero or negative, is Destructive; 1 to 29 minutes is Warning; 30
    // and up is Primary.
    if (*minutes < 1)
        return BalanceTone::Tone::Destructive;
    if (*minutes < 30)
        return BalanceTone::Tone::Warning;
    return BalanceTone::Tone::Primary;
}

} // namespace velnor
