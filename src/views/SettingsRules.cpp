#include "views/SettingsRules.h"

#include <QHash>

namespace velnor {

namespace {

struct Language {
    const char* code;
    const char* name;
};

constexpr Language kLanguages[] = {
    {"zh", "Chinese"},   {"en", "English"},    {"ja", "Japanese"},   {"ko", "Korean"},    {"de", "German"},
    {"fr", "French"},    {"es", "Spanish"},    {"pt", "Portuguese"}, {"ru", "Russian"},   {"ar", "Arabic"},
    {"it", "Italian"},   {"hi", "Hindi"},      {"id", "Indonesian"}, {"th", "Thai"},      {"tr", "Turkish"},
    {"uk", "Ukrainian"}, {"vi", "Vietnamese"}, {"cs", "Czech"},      {"da", "Danish"},    {"fil", "Filipino"},
    {"fi", "Finnish"},   {"is", "Icelandic"},  {"ms", "Malay"},      {"no", "Norwegian"}, {"pl", "Polish"},
    {"sv", "Swedish"},
};

} // namespace

const QStringList& meetingLanguageCodes()
{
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
    static const QHash<QString, QString> names = [] {
        QHash<QString, QString> map;
        for (const Language& l : kLanguages)
            map.insert(QString::fromLatin1(l.code), QString::fromLatin1(l.name));
        return map;
    }();
    const auto it = names.constFind(code.toLower());
    return it != names.constEnd() ? *it : code.toUpper();
}

QString balanceText(std::optional<qint64> minutes)
{
    if (!minutes)
        return QStringLiteral("--");
    const qint64 m = *minutes;
    if (m < 60)
        return QStringLiteral("%1m").arg(m);
    return QStringLiteral("%1h %2m").arg(m / 60).arg(m % 60);
}

BalanceTone::Tone balanceTone(std::optional<qint64> minutes)
{
    if (!minutes)
        return BalanceTone::Tone::Primary;
    if (*minutes < 1)
        return BalanceTone::Tone::Destructive;
    if (*minutes < 30)
        return BalanceTone::Tone::Warning;
    return BalanceTone::Tone::Primary;
}

} // namespace velnor
