// Which open requests are sign-in callbacks: exactly the scheme "velnor" and the host "auth", as
// written (a URL parser lower-cases both, so the raw text decides).
#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace velnor {

// The callback URL in text, when it is one; none for anything else (another scheme or host, the
// same in other letter case, user info or a port in the authority, text that is not a URL).
std::optional<QUrl> routableCallbackURL(const QString& text);

} // namespace velnor
