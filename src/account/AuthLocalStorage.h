// Where the hosted-backend client keeps the signed-in session between runs: a key/value store of
// bytes. Implementations may be called from any thread.
#pragma once

#include "core/Expected.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace velnor {

class AuthLocalStorage {
public:
    virtual ~AuthLocalStorage() = default;

    // Replaces the key's value whole. The error text says what failed.
    virtual Expected<void, QString> store(const QString& key, const QByteArray& value) = 0;
    // The key's value, or none when nothing is stored under it.
    virtual Expected<std::optional<QByteArray>, QString> retrieve(const QString& key) = 0;
    // Removes the key's value; nothing happens when there is none.
    virtual Expected<void, QString> remove(const QString& key) = 0;
};

} // namespace velnor
