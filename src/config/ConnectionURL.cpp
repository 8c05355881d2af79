/*
 * Rebuilds the proxy URL's query. Items whose names are not speech items keep their original
 * encoded text and order, and the speech items are appended afresh from the configuration,
 * percent-encoded. The URL is checked before and after, so a bad result comes back as an
 * invalidConfig error.
 */
#include "config/ConnectionURL.h"

#include <QCoreApplication>
#include <QStringList>

namespace velnor {
namespace {

bool isSpeechItem(const QString& name)
{
    // "model" is removed from the proxy URL but not appended again, so a model item written there
    // is dropped.
    static const QStringList names = {
        QStringLiteral("provider"),
        QStringLiteral("model"),
        QStringLiteral("source_language"),
        QStringLiteral("target_language"),
        QStringLiteral("translation_enabled"),
        QStringLiteral("lang"),
    };
    return names.contains(name);
}

QString queryItem(const QString& name, const QString& value)
{
    return name + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

Expected<QUrl, STTError> buildConnectionURL(const STTConfig& config)
{
    QUrl url = config.proxyURL;
    if (!url.isValid() || url.isEmpty()) {
        return unexpected(
            STTError::invalidConfig(QStringLiteral(QT_TRANSLATE_NOOP("UserText", "Invalid proxy URL"))));
    }

    // Keep the other items as they were written.
    QStringList items;
    if (url.hasQuery()) {
        // A piece with no '=' uses its whole text as its name.
        for (const QString& piece : url.query(QUrl::FullyEncoded).split(QLatin1Char('&'))) {
            if (piece.isEmpty()) {
                continue;
            }
            // Names are compared after decoding, so "source%5Flanguage" is removed like
            // "source_language".
            const QString name = QUrl::fromPercentEncoding(piece.section(QLatin1Char('='), 0, 0).toUtf8());
            if (!isSpeechItem(name)) {
                items << piece;
            }
        }
    }

    // lang repeats the source language.
    items << queryItem(QStringLiteral("provider"), config.providerModel)
          << queryItem(QStringLiteral("source_language"), config.sourceLanguage)
          << queryItem(QStringLiteral("target_language"), config.targetLanguage)
          << queryItem(QStringLiteral("translation_enabled"),
                       config.translationEnabled ? QStringLiteral("true") : QStringLiteral("false"))
          << queryItem(QStringLiteral("lang"), config.sourceLanguage);

    url.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    if (!url.isValid()) {
        return unexpected(
            STTError::invalidConfig(QStringLiteral("Invalid proxy URL after applying ASR params")));
    }
    return url;
}

} // namespace velnor
