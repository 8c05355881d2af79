// The sign-in callback URL (velnor://auth#access_token=...&refresh_token=...): reading the tokens
// from its fragment, and a form of it that can be logged without them.
#pragma once

#include "core/Expected.h"

#include <QHash>
#include <QString>
#include <QUrl>
#include <optional>

namespace velnor {

// The fragment as key/value pairs: pieces split at "&" (empty ones dropped); each piece splits at its
// first "=" into a non-empty key and a non-empty value, else it is ignored ("=" signs before the key
// are dropped). Keys are taken as they are, values percent-decoded (unchanged when that is not
// valid percent-encoding of UTF-8). A later piece with the same key wins.
QHash<QString, QString> parseCallbackFragment(const QString& fragment);

// The URL with its query and fragment replaced by a redacted note (length and fingerprint), and
// without user info: the tokens it carries never reach the log.
QString redactedCallbackURL(const QUrl& url);

// What a sign-in link carries: both tokens, and the one-time value of the sign-in it answers when
// the site sent it back.
struct CallbackTokens {
    QString accessToken;
    QString refreshToken;
    std::optional<QString> state;
};

// Why a link is no sign-in link the app can take.
enum class CallbackProblem {
    missingTokens, // no access or no refresh token in the fragment
    malformed,     // a token or the state holds characters such a value never has
};

// The tokens of a callback URL's fragment. Each value must be of its own alphabet (the access token
// base64url with dots, the refresh token base64 in either form, the state base64url), so nothing a
// link carries can reach a request header as anything but a token.
Expected<CallbackTokens, CallbackProblem> callbackTokens(const QUrl& url);

// The e-mail address in an access token's claims, unverified: for naming the account a link would
// sign in, never for trusting it.
std::optional<QString> unverifiedTokenEmail(const QString& accessToken);

// Strict percent-decoding: none when a "%" is not followed by two hex digits or the bytes are not
// UTF-8. "+" stays "+".
std::optional<QString> strictPercentDecode(const QString& text);

} // namespace velnor
