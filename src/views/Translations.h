// The catalogue of the user's language: loaded from the resources (":/i18n/velnor_<language>.qm") and
// installed on the application before any view is made.
#pragma once

#include <QLocale>
#include <QString>

class QTranslator;

namespace velnor {

// Loads into translator the catalogue of the first of locale's languages that Velnor is translated into and
// installs it on the running application. False when there is none: the texts stay English.
bool installTranslations(QTranslator& translator, const QLocale& locale);

// The resource folder of the compiled catalogues.
inline constexpr QStringView kTranslationsFolder = u":/i18n";

} // namespace velnor
