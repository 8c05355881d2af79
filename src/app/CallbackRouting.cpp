/*
 * Decides from the raw text whether an open request is a sign-in callback. The exact prefix and
 * authority are checked as written before QUrl parses the whole text strictly.
 */
#include "app/CallbackRouting.h"

namespace velnor {

std::optional<QUrl> routableCallbackURL(const QString& text)
{
    static const QLatin1String prefix("velnor://");
    if (!text.startsWith(prefix, Qt::CaseSensitive)) {
        return std::nullopt;
    }
    // The authority runs to the first "/", "?" or "#".
    const QStringView rest = QStringView(text).mid(prefix.size());
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != QLatin1Char('/') && rest[end] != QLatin1Char('?') &&
           rest[end] != QLatin1Char('#')) {
        ++end;
    }
    // An authority such as "auth:443" or "user@auth" differs from "auth" and is refused here.
    if (rest.left(end) != QLatin1String("auth")) {
        return std::nullopt;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

} // namespace velnor
