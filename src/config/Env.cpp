/*
 * Finds, reads and decodes env.json into a process-wide EnvConfig, and parses the backend URL out
 * of it. decode() requires four string fields inside fixed nested objects and stops at the first
 * one that is missing or mistyped. shared() loads the file on its first call and calls fatalExit
 * for any failure, so callers only receive a decoded config. filePath() picks the file: the
 * environment variable first, then locate()'s choice between beside the app and the installed
 * path.
 */
#include "config/Env.h"

#include "core/Fatal.h"
#include "core/LogCategories.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace velnor {
namespace {

// Reads a required string at member.key of the top-level object.
Expected<QString, QString> requiredString(const QJsonObject& root, const QString& member, const QString& key)
{
    // A member that exists but is not an object is reported as a type mismatch, not as a missing
    // key.
    const QJsonValue memberValue = root.value(member);
    if (memberValue.isUndefined()) {
        return unexpected(QStringLiteral("keyNotFound: \"%1\"").arg(member));
    }
    if (!memberValue.isObject()) {
        return unexpected(QStringLiteral("typeMismatch: \"%1\" is not an object").arg(member));
    }
    const QJsonValue value = memberValue.toObject().value(key);
    if (value.isUndefined()) {
        // Example text: keyNotFound: "supabase.anon_key".
        return unexpected(QStringLiteral("keyNotFound: \"%1.%2\"").arg(member, key));
    }
    if (!value.isString()) {
        return unexpected(QStringLiteral("typeMismatch: \"%1.%2\" is not a string").arg(member, key));
    }
    return value.toString();
}

} // namespace

Expected<EnvConfig, QString> EnvConfig::decode(const QByteArray& json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // The offset is the byte position where parsing stopped.
    if (parseError.error != QJsonParseError::NoError) {
        return unexpected(QStringLiteral("dataCorrupted: %1 at offset %2")
                              .arg(parseError.errorString())
                              .arg(parseError.offset));
    }
    if (!document.isObject()) {
        return unexpected(QStringLiteral("typeMismatch: the top level is not an object"));
    }
    const QJsonObject root = document.object();

    EnvConfig config;
    struct Field {
        const char* member;
        const char* key;
        QString* target;
    };
    // The table is walked in order, so with both supabase keys missing the error names
    // supabase.url.
    const Field fields[] = {
        {"supabase", "url", &config.supabase.url},
        {"supabase", "anon_key", &config.supabase.anonKey},
        {"relay", "url", &config.relay.url},
        {"site", "url", &config.site.url},
    };
    // Each value is moved into the config through the field's pointer; the first error returns at
    // once.
    for (const Field& field : fields) {
        auto value = requiredString(root, QString::fromLatin1(field.member), QString::fromLatin1(field.key));
        if (!value) {
            return unexpected(value.error());
        }
        *field.target = std::move(value).value();
    }
    return config;
}

QString Env::filePath()
{
    // The run command points a development build at a devstack of its own this way.
    const QString chosen = qEnvironmentVariable("VELNOR_ENV_FILE");
    if (!chosen.isEmpty()) {
        return chosen;
    }
    return locate(QCoreApplication::applicationDirPath(), installedFilePath());
}

QString Env::locate(const QString& appDir, const QString& installedPath)
{
    const QString besideApp = QDir(appDir).filePath(QStringLiteral("env.json"));
    // The installed path wins only when nothing is beside the app and that file exists; an empty
    // installed path never wins.
    if (QFileInfo::exists(besideApp) || installedPath.isEmpty() || !QFileInfo::exists(installedPath)) {
        return besideApp;
    }
    return installedPath;
}

QString Env::installedFilePath()
{
    // VELNOR_INSTALLED_ENV_FILE is a build-time macro expanding to a string literal.
    return QStringLiteral(VELNOR_INSTALLED_ENV_FILE);
}

QString Env::missingFileMessage()
{
    return QStringLiteral(
        "[Env] Missing env.json in app bundle — add a Build Phase to copy env/<VELNOR_ENV>.json");
}

const EnvConfig& Env::shared()
{
    // A function-local static is initialised exactly once; concurrent first callers wait for it.
    static const EnvConfig config = [] {
        QFile file(filePath());
        // A missing file and one that cannot be opened both get the missing-file message.
        if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
            fatalExit(lcEnv(), missingFileMessage());
        }
        const QByteArray bytes = file.readAll();
        // A read error after a successful open is reported the same way.
        if (file.error() != QFileDevice::NoError) {
            fatalExit(lcEnv(), missingFileMessage());
        }
        auto decoded = EnvConfig::decode(bytes);
        if (!decoded) {
            fatalExit(lcEnv(), QStringLiteral("[Env] Failed to decode env.json: ") + decoded.error());
        }
        return std::move(decoded).value();
    }();
    return config;
}

namespace AuthConfig {

std::optional<QUrl> parseBackendURL(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    // StrictMode rejects text with invalid characters, and isRelative rejects text without a
    // scheme such as "/api".
    if (text.isEmpty() || !url.isValid() || url.isRelative()) {
        return std::nullopt;
    }
    return url;
}

QUrl backendURL()
{
    // Parsed again on each call; only the file load is cached.
    const QString text = Env::shared().supabase.url;
    auto url = parseBackendURL(text);
    if (!url) {
        fatalExit(lcEnv(), QStringLiteral("Invalid supabase.url in env.json: ") + text);
    }
    return *url;
}

} // namespace AuthConfig

} // namespace velnor
