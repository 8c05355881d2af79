// Strict reading of JSON reply records: a required key that is missing, null or of the wrong type
// is an error naming the key; keys that are not asked for are ignored. Integers must be whole
// numbers that fit in 64 bits.
#pragma once

#include "core/Expected.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace velnor {

class JsonReader {
public:
    // The top-level object of a reply body; an error for text that is not JSON or not an object.
    static Expected<QJsonObject, QString> parseObject(const QByteArray& body);

    explicit JsonReader(QJsonObject object)
        : m_object(std::move(object))
    {}

    QString string(const char* key);
    qint64 integer(const char* key);
    bool boolean(const char* key);
    // Absent or null gives none.
    std::optional<QString> optionalString(const char* key);
    std::optional<qint64> optionalInteger(const char* key);
    QJsonObject object(const char* key);

    // The first failure, in the "keyNotFound: "key"" form; empty when every read succeeded.
    const QString& error() const { return m_error; }
    bool ok() const { return m_error.isEmpty(); }

private:
    // The value at key when present and not null; records a failure otherwise.
    std::optional<QJsonValue> required(const char* key);
    void fail(const QString& text);

    QJsonObject m_object;
    QString m_error;
};

} // namespace velnor
