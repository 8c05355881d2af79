#include "views/Translations.h"

#include "core/LogCategories.h"

#include <QCoreApplication>
#include <QTranslator>

namespace velnor {

bool installTranslations(QTranslator& translator, const QLocale& locale)
{
    // QTranslator tries each of the locale's UI languages in turn (LANGUAGE before LC_ALL and LANG), each
    // from the most specific name down: zh_Hans_CN, zh_CN, zh.
    if (!translator.load(locale, QStringLiteral("velnor"), QStringLiteral("_"),
                         kTranslationsFolder.toString())) {
        qCDebug(lcAppDelegate, "No catalogue for the languages %s: the texts stay English",
                qUtf8Printable(locale.uiLanguages().join(QLatin1Char(','))));
        return false;
    }
    QCoreApplication::installTranslator(&translator);
    qCInfo(lcAppDelegate, "User interface language: %s", qUtf8Printable(translator.language()));
    return true;
}

} // namespace velnor
