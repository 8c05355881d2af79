// The sign-in callback URL (velnor://auth#access_token=...&refresh_token=...): reading the tokens
// from its fragment, and a form of it that can be logged without them.
#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

namespace velnor {

// The fragment as key/value pairs: pieces split at "&" (empty ones dropped); each piece splits at its
// first "=" into a non-empty key and a non-empty value, else it is ignored ("=" signs before the key
// are dropped). Keys are taken as they are, values percent-decoded (unchanged when that is not
// valid percent-encoding of UTF-8). A later piece with the same key wins.
QHash<QString, QString> parseCallbackFragment(const QString& fragment);

// The URL with its query and fragment replaced by a redacted note (length and fingerprint), and
// without user info: the tokens it carries never reach the log.
QString redactedCallbackURL(const QUrl& url);

// Strict percent-decoding: none when a "%" is not followed by two hex digits or the bytes are not
// UTF-8. "+" stays "+".
std::optional<QString> strictPercentDecode(const QString& text);

} // namespace velnor
