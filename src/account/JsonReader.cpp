/*
 * Parses a reply body into its top-level object and reads typed fields from it, recording errors
 * as it goes. Each typed reader goes through required, or its own absent-or-null check in the
 * optional readers. On a failure it returns a neutral value (empty, 0, false or none) and calls
 * fail. fail keeps only the first text, so a caller can read every field and then check ok() once.
 */
#include "account/JsonReader.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace velnor {
namespace {

// A whole number that fits in qint64: QJsonValue::toInteger gives its fallback otherwise, so two
// different fallbacks agree only for a real integer.
std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    // Only JSON numbers pass, so a numeric string such as "5" is not an integer.
    if (!value.isDouble()) {
        return std::nullopt;
    }
    // For 3.0, both calls give 3. For 3.5 or 1e30, each call returns its fallback, 0 and 1 differ,
    // and the result is none.
    const qint64 first = value.toInteger(0);
    const qint64 second = value.toInteger(1);
    if (first != second) {
        return std::nullopt;
    }
    return first;
}

} // namespace

Expected<QJsonObject, QString> JsonReader::parseObject(const QByteArray& body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // An empty or truncated body fails here, with Qt's message and the byte offset where parsing
    // stopped.
    if (parseError.error != QJsonParseError::NoError) {
        return unexpected(QStringLiteral("dataCorrupted: %1 at offset %2")
                              .arg(parseError.errorString())
                              .arg(parseError.offset));
    }
    // Valid JSON such as "[1]" or "5" still fails, because it is not an object.
    if (!document.isObject()) {
        return unexpected(QStringLiteral("typeMismatch: the reply is not a JSON object"));
    }
    return document.object();
}

void JsonReader::fail(const QString& text)
{
    // Later failures are dropped, so the message names the first field that went wrong.
    if (m_error.isEmpty()) {
        m_error = text;
    }
}

std::optional<QJsonValue> JsonReader::required(const char* key)
{
    const QJsonValue value = m_object.value(QLatin1String(key));
    // A missing key gives keyNotFound, while an explicit null gives valueNotFound.
    if (value.isUndefined()) {
        fail(QStringLiteral("keyNotFound: \"%1\"").arg(QLatin1String(key)));
        return std::nullopt;
    }
    if (value.isNull()) {
        fail(QStringLiteral("valueNotFound: \"%1\" is null").arg(QLatin1String(key)));
        return std::nullopt;
    }
    return value;
}

QString JsonReader::string(const char* key)
{
    const auto value = required(key);
    if (!value) {
        return {};
    }
    // A number is not turned into a string; it fails as a type mismatch.
    if (!value->isString()) {
        fail(QStringLiteral("typeMismatch: \"%1\" is not a string").arg(QLatin1String(key)));
        return {};
    }
    return value->toString();
}

qint64 JsonReader::integer(const char* key)
{
    const auto value = required(key);
    if (!value) {
        return 0;
    }
    const auto number = wholeNumber(*value);
    if (!number) {
        fail(QStringLiteral("typeMismatch: \"%1\" is not an integer").arg(QLatin1String(key)));
        return 0;
    }
    return *number;
}

bool JsonReader::boolean(const char* key)
{
    const auto value = required(key);
    if (!value) {
        return false;
    }
    // 0 and 1 are not taken as booleans.
    if (!value->isBool()) {
        fail(QStringLiteral("typeMismatch: \"%1\" is not a boolean").arg(QLatin1String(key)));
        return false;
    }
    return value->toBool();
}

std::optional<QString> JsonReader::optionalString(const char* key)
{
    const QJsonValue value = m_object.value(QLatin1String(key));
    // Absent and null give none with no failure, but a present value of the wrong type still
    // records one.
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    if (!value.isString()) {
        fail(QStringLiteral("typeMismatch: \"%1\" is not a string").arg(QLatin1String(key)));
        return std::nullopt;
    }
    return value.toString();
}

std::optional<qint64> JsonReader::optionalInteger(const char* key)
{
    const QJsonValue value = m_object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    const auto number = wholeNumber(value);
    if (!number) {
        fail(QStringLiteral("typeMismatch: \"%1\" is not an integer").arg(QLatin1String(key)));
        return std::nullopt;
    }
    return number;
}

QJsonObject JsonReader::object(const char* key)
{
    const auto value = required(key);
    if (!value) {
        return {};
    }
    // A failure returns an empty object, which only ok() tells apart from a real empty one.
    if (!value->isObject()) {
        fail(QStringLiteral("typeMismatch: \"%1\" is not an object").arg(QLatin1String(key)));
        return {};
    }
    return value->toObject();
}

} // namespace velnor
