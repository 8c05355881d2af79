// The credential storage of the hosted-backend client: one file per key in ~/.velnor/auth, the
// folder 0700 and every file 0600 from the moment it exists, whatever the process's umask.
// Thread-safe: one lock per instance is held for the whole of every operation.
//
// Each file is read once: the value is kept in memory from then on and every change is written to
// the file before the kept value changes, so the file stays the truth for the next run. Another
// process changing the files meanwhile goes unseen.
#pragma once

#include "account/AuthLocalStorage.h"

#include <QHash>
#include <mutex>

namespace velnor {

class FileLocalStorage final : public AuthLocalStorage {
public:
    // Creates the folder (and missing parents) if needed; failures show up in later writes.
    FileLocalStorage();

    Expected<void, QString> store(const QString& key, const QByteArray& value) override;
    Expected<std::optional<QByteArray>, QString> retrieve(const QString& key) override;
    Expected<void, QString> remove(const QString& key) override;

    const QString& directory() const { return m_directory; }
    // The key's file: every "/" and ":" becomes "_", nothing else changes.
    QString filePath(const QString& key) const;
    static QString fileName(const QString& key);

private:
    std::mutex m_lock;
    QString m_directory;
    // File name → its value as last read or written (none: no file).
    QHash<QString, std::optional<QByteArray>> m_values;
};

} // namespace velnor
