// The environment file env.json beside the executable (or, installed, in the app's data folder): where
// the hosted backend, the speech relay and the web site are. Read once per process; a missing or broken
// file ends the process at start.
#pragma once

#include "core/Expected.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

namespace velnor {

struct SupabaseEnv {
    QString url;
    QString anonKey;
};

struct RelayEnv {
    QString url;
};

struct SiteEnv {
    QString url;
};

struct EnvConfig {
    SupabaseEnv supabase;
    RelayEnv relay;
    SiteEnv site;

    // Decodes the file's bytes; the error text describes what is wrong (bad JSON, a missing member
    // or key, a value that is not a string). Keys that are not known are ignored.
    static Expected<EnvConfig, QString> decode(const QByteArray& json);
};

class Env {
public:
    // The process-wide configuration. The first call loads env.json (exactly once, even when several
    // threads arrive together) and ends the process with a fixed message when it is missing,
    // unreadable or malformed.
    static const EnvConfig& shared();

    // Where env.json is read from: the file VELNOR_ENV_FILE names when it is set, else beside the
    // running executable (a build tree, or a copy of the app in a folder of its own), else the
    // installed data folder.
    static QString filePath();

    // The lookup rule alone: the file in appDir when it exists, else installedPath when that exists,
    // else the file in appDir (so that the missing-file message names the first place looked at).
    static QString locate(const QString& appDir, const QString& installedPath);

    // The installed data folder's env.json, fixed when the app is built for its install prefix.
    static QString installedFilePath();

    static QString missingFileMessage();
};

namespace AuthConfig {

// The hosted backend's URL, parsed from Env::shared().supabase.url each time it is asked; ends the
// process with "Invalid supabase.url in env.json: <value>" when the text is not an absolute URL.
QUrl backendURL();

// The parsing rule alone.
std::optional<QUrl> parseBackendURL(const QString& text);

} // namespace AuthConfig

} // namespace velnor
