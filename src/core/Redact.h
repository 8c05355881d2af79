// Log-safe forms of secrets: tokens, refresh tokens, callback fragments and keys never reach the log.
#pragma once

#include <QString>
#include <QStringView>

namespace velnor {

// "none" for an empty secret, else "present (len=N, fp=xxxxxxxx)": the length and the first
// 8 hex digits of its SHA-256, enough to tell two tokens apart and never enough to rebuild one.
QString redactSecret(QStringView secret);

// The short non-reversible fingerprint alone (8 hex digits of SHA-256), or an empty text.
QString secretFingerprint(QStringView secret);

} // namespace velnor
