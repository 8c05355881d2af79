/*
 * Parses a reply body as one JSON object, then pulls each expected key out with a check of its
 * type. The Reader keeps only the first failure but lets the remaining keys still be read, so one
 * decoder fills a whole record and returns a single error naming the key. Nested objects are read
 * by a child Reader whose prefix gives paths such as "usage.latency_ms".
 */
#include "qa/QAReplyDecoding.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace velnor::qareply {
namespace {

using Object = Expected<QJsonObject, QAClientError>;

// Both a syntax error and a top-level value that is not an object, such as an array, become
// decoding errors.
Object parseObject(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        return unexpected(
            QAClientError::decoding(QStringLiteral("not valid JSON (%1)").arg(error.errorString())));
    }
    if (!document.isObject()) {
        return unexpected(QAClientError::decoding(QStringLiteral("not a JSON object")));
    }
    return document.object();
}

// Gives messages such as: "question.title" is missing or not a string.
QAClientError wrongKey(const QString& path, const char* type)
{
    return QAClientError::decoding(
        QStringLiteral("\"%1\" is missing or not %2").arg(path, QLatin1String(type)));
}

// Each reader returns the key's value, or leaves its error in `error` (the first one wins).
struct Reader {
    const QJsonObject& json;
    QString prefix;
    std::optional<QAClientError> error;

    // A wrong key still yields its raw value, so callers keep going and the record stays partly
    // filled; only an earlier error stops this one from being recorded.
    QJsonValue value(const char* key, bool valid, const char* type)
    {
        const QJsonValue value = json.value(QLatin1String(key));
        if (!valid && !error) {
            error = wrongKey(prefix + QLatin1String(key), type);
        }
        return value;
    }

    QString string(const char* key)
    {
        const QJsonValue v = json.value(QLatin1String(key));
        return value(key, v.isString(), "a string").toString();
    }

    std::int64_t integer(const char* key)
    {
        const QJsonValue v = json.value(QLatin1String(key));
        const double d = v.toDouble();
        // Accepted only as a JSON number with no fraction and at most 2^53 in size, so the
        // conversion to int64 is exact: 42.0 gives 42, while 42.5 or "42" record an error and give
        // 0.
        const bool integral = v.isDouble() && std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0;
        value(key, integral, "an integer");
        return integral ? static_cast<std::int64_t>(d) : 0;
    }

    QJsonObject object(const char* key)
    {
        const QJsonValue v = json.value(QLatin1String(key));
        return value(key, v.isObject(), "an object").toObject();
    }
};

QAQuestion readQuestion(Reader& reader)
{
    QAQuestion question;
    question.title = reader.string("title");
    question.body = reader.string("body");
    return question;
}

} // namespace

Expected<bool, QAClientError> decodeJudge(const QByteArray& json)
{
    const Object object = parseObject(json);
    if (!object) {
        return unexpected(object.error());
    }
    const QJsonValue value = object->value(QLatin1String("should_solve"));
    if (!value.isBool()) {
        return unexpected(wrongKey(QStringLiteral("should_solve"), "a boolean"));
    }
    return value.toBool();
}

Expected<QAQuestion, QAClientError> decodeQuestion(const QByteArray& json)
{
    const Object object = parseObject(json);
    if (!object) {
        return unexpected(object.error());
    }
    Reader reader{*object, {}, {}};
    QAQuestion question = readQuestion(reader);
    if (reader.error) {
        return unexpected(*reader.error);
    }
    return question;
}

Expected<QString, QAClientError> decodeDelta(const QByteArray& json)
{
    const Object object = parseObject(json);
    if (!object) {
        return unexpected(object.error());
    }
    Reader reader{*object, {}, {}};
    QString delta = reader.string("delta");
    if (reader.error) {
        return unexpected(*reader.error);
    }
    return delta;
}

Expected<QASolveResponse, QAClientError> decodeSolveResponse(const QByteArray& json)
{
    const Object object = parseObject(json);
    if (!object) {
        return unexpected(object.error());
    }
    Reader reader{*object, {}, {}};
    QASolveResponse response;
    // The nested object is read only if it is present and an object; otherwise the outer error
    // already stands.
    const QJsonObject questionObject = reader.object("question");
    if (!reader.error) {
        Reader question{questionObject, QStringLiteral("question."), {}};
        response.question = readQuestion(question);
        // reader.error is empty here, so taking the nested error keeps the first failure.
        reader.error = question.error;
    }
    response.answerMarkdown = reader.string("answer_markdown");
    const QJsonObject usageObject = reader.object("usage");
    if (!reader.error) {
        Reader usage{usageObject, QStringLiteral("usage."), {}};
        response.usage.inputTokens = usage.integer("input_tokens");
        response.usage.outputTokens = usage.integer("output_tokens");
        response.usage.latencyMs = usage.integer("latency_ms");
        reader.error = usage.error;
    }
    // Keys after a failure are still read, but the error kept is the earliest one, in the order
    // question, answer_markdown, usage, model.
    response.model = reader.string("model");
    if (reader.error) {
        return unexpected(*reader.error);
    }
    return response;
}

// Any body that is not this shape gives nothing instead of a decoding error.
std::optional<QString> decodeErrorText(const QByteArray& json)
{
    const Object object = parseObject(json);
    if (!object) {
        return std::nullopt;
    }
    const QJsonValue value = object->value(QLatin1String("error"));
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

} // namespace velnor::qareply
