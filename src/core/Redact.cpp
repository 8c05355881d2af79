/*
 * Hashes the secret's UTF-8 bytes with SHA-256 and keeps the first 8 hex characters; the redacted
 * form adds the length in UTF-16 code units.
 */
#include "core/Redact.h"

#include <QCryptographicHash>

namespace velnor {

QString secretFingerprint(QStringView secret)
{
    if (secret.isEmpty()) {
        return {};
    }
    const QByteArray digest = QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(8));
}

QString redactSecret(QStringView secret)
{
    if (secret.isEmpty()) {
        return QStringLiteral("none");
    }
    return QStringLiteral("present (len=%1, fp=%2)").arg(secret.size()).arg(secretFingerprint(secret));
}

} // namespace velnor
