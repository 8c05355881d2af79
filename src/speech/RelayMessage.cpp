/*
 * Turns one relay text message into an ASREvent. parseRelayMessage first requires a JSON object
 * with a string "type", then hands "transcript" and "error" objects to two helpers that read their
 * fields, using defaults for any that are missing or of the wrong type. Malformed JSON, unknown
 * types and transcripts without string text give no event, so the caller can skip them.
 */
#include "speech/RelayMessage.h"

#include "core/LogCategories.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velnor {
namespace {

std::optional<ASREvent> parseTranscript(const QJsonObject& object)
{
    // Returns nothing when "text" is absent or not a string; an empty string still yields an
    // event.
    const QJsonValue text = object.value(QLatin1String("text"));
    if (!text.isString()) {
        return std::nullopt;
    }
    const QJsonValue isFinalValue = object.value(QLatin1String("is_final"));
    // Only a JSON true makes the line final; a missing flag, the string "true" or the number 1 all
    // count as partial.
    const bool isFinal = isFinalValue.isBool() && isFinalValue.toBool();
    const QJsonValue sourceValue = object.value(QLatin1String("source"));
    const QString sourceText = sourceValue.isString() ? sourceValue.toString() : QStringLiteral("mic");
    // Anything other than exactly "speaker" maps to mic, including "mic", an unknown name and a
    // missing field.
    const TranscriptSource source =
        sourceText == QLatin1String("speaker") ? TranscriptSource::speaker : TranscriptSource::mic;

    // The relay names the source only on a connection that carries both; otherwise the line belongs to
    // the connection it came on, which the caller knows, so no source is claimed here. What was said
    // is the user's private data: its text is logged at debug level only.
    const QString label = QString::fromLatin1(isFinal ? "[Transcript FINAL]" : "[Transcript partial]") +
                          (sourceValue.isString() ? QStringLiteral(" [%1]").arg(sourceText) : QString());
    const QString spoken = text.toString();
    // The info line carries only the length, for example "[Transcript FINAL] [speaker] 12
    // characters".
    qCInfo(lcASRClient).noquote() << QStringLiteral("%1 %2 characters").arg(label).arg(spoken.size());
    qCDebug(lcASRClient).noquote() << QStringLiteral("%1 %2").arg(label, spoken);
    return isFinal ? ASREvent::final(text.toString(), source) : ASREvent::partial(text.toString(), source);
}

ASREvent parseError(const QJsonObject& object)
{
    // Never fails: a missing code becomes empty and a missing message becomes "Unknown error".
    const QJsonValue codeValue = object.value(QLatin1String("code"));
    const QString code = codeValue.isString() ? codeValue.toString() : QString();
    const QJsonValue messageValue = object.value(QLatin1String("message"));
    const QString message =
        messageValue.isString() ? messageValue.toString() : QStringLiteral("Unknown error");

    qCCritical(lcASRClient).noquote() << QStringLiteral("ASR error: %1").arg(message);
    // The code comparison ignores case, so "unsupported_provider" also matches; every other code,
    // the empty one included, becomes connectionFailed.
    if (code.toUpper() == QLatin1String("UNSUPPORTED_PROVIDER")) {
        return ASREvent::failure(STTError::unsupportedProvider(message));
    }
    return ASREvent::failure(STTError::connectionFailed(message));
}

} // namespace

std::optional<ASREvent> parseRelayMessage(QStringView message)
{
    // Invalid JSON gives a null document, which is not an object, so it yields no event.
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8());
    if (!document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const QJsonValue type = object.value(QLatin1String("type"));
    if (!type.isString()) {
        return std::nullopt;
    }

    const QString kind = type.toString();
    if (kind == QLatin1String("ready")) {
        qCInfo(lcASRClient) << "Session ready";
        return ASREvent::ready();
    }
    if (kind == QLatin1String("transcript")) {
        return parseTranscript(object);
    }
    if (kind == QLatin1String("error")) {
        return parseError(object);
    }
    // A "closed" message becomes disconnected, which STTService handles like a dropped connection.
    if (kind == QLatin1String("closed")) {
        qCInfo(lcASRClient) << "Session closed";
        return ASREvent::disconnected();
    }
    return std::nullopt;
}

} // namespace velnor
