/*
 * Builds the speech configuration from the STT_* environment variables and the relay URL, and
 * overlays a session's token and runtime settings onto it. fromEnvironment takes the proxy URL
 * from STT_PROXY_URL when set, else from relayBase plus "/stt", and empties it when it is not an
 * absolute URL with a host, logging either way. parseInterval and the helpers below fix how each
 * variable's text is read. effective copies the base configuration and replaces only the token,
 * model, languages and translation flag, so the audio and debug switches always come from the
 * environment.
 */
#include "config/STTConfig.h"

#include "core/LogCategories.h"

#include <QUrlQuery>
#include <charconv>

namespace velnor {
namespace sttconfig {

QString relayBase(const QString& relayURL)
{
    QString base = relayURL;
    base.replace(QLatin1String("https://"), QLatin1String("wss://"));
    base.replace(QLatin1String("http://"), QLatin1String("ws://"));
    return base;
}

std::optional<double> parseInterval(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // An unset variable reads as empty text, so it lands here too and the caller's default
    // applies.
    if (bytes.isEmpty()) {
        return std::nullopt;
    }
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    // from_chars takes no sign for positive numbers; a leading '+' is still a number.
    const char* start = (*begin == '+') ? begin + 1 : begin;
    // Rejects a lone "+" and "+-5", whose '-' from_chars would otherwise read after the skipped
    // '+'; a plain leading '-' is left to from_chars, which accepts negatives.
    if (start == end || (*start == '-' && start != begin)) {
        return std::nullopt;
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(start, end, value);
    // Trailing text is refused: "5s" parses 5 but stops before "s", so the result is nullopt and
    // the default is used; " 5" fails outright.
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace sttconfig

namespace {

// Off only for the exact text "false"; anything else, or no variable, keeps the default on.
bool enabledUnlessFalse(const QProcessEnvironment& env, const QString& name)
{
    return !(env.contains(name) && env.value(name) == QLatin1String("false"));
}

// Case-sensitive: "TRUE", "1" or "yes" all leave the switch off.
bool exactlyTrue(const QProcessEnvironment& env, const QString& name)
{
    return env.contains(name) && env.value(name) == QLatin1String("true");
}

QString normalisedLanguage(const QString& text)
{
    return text.trimmed().toLower();
}

// The first "provider" or "model" query item that has a value ("model=" counts, a bare "model" does not).
std::optional<QString> providerFromQuery(const QUrl& url)
{
    if (!url.hasQuery()) {
        return std::nullopt;
    }
    // The encoded query is split before decoding, so an encoded '&' or '=' inside a value stays in
    // it: "a=1&model=x%26y" gives "x&y".
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString& piece : query.split(QLatin1Char('&'))) {
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        if (eq < 0) {
            continue;
        }
        const QString name = QUrl::fromPercentEncoding(piece.left(eq).toUtf8());
        if (name != QLatin1String("provider") && name != QLatin1String("model")) {
            continue;
        }
        return QUrl::fromPercentEncoding(piece.mid(eq + 1).toUtf8());
    }
    return std::nullopt;
}

} // namespace

STTConfig STTConfig::fromEnvironment(const QProcessEnvironment& env, const QString& relayURL)
{
    STTConfig config;

    // Relay base, proxy URL text (override or derived), token, parsed proxy URL.
    const QString base = sttconfig::relayBase(relayURL);
    // contains() tells a set but empty override from an unset one; an empty override is kept and
    // then fails the check below.
    const bool hasOverride = env.contains(QStringLiteral("STT_PROXY_URL"));
    const QString overrideText = env.value(QStringLiteral("STT_PROXY_URL"));
    const QString proxyText = hasOverride ? overrideText : base + QStringLiteral("/stt");
    config.authToken = env.value(QStringLiteral("STT_AUTH_TOKEN"));
    config.proxyURL = QUrl(proxyText, QUrl::StrictMode);
    // With an empty relay URL the derived text is "/stt", which is relative and is cleared here.
    if (!config.proxyURL.isValid() || config.proxyURL.isRelative() || config.proxyURL.host().isEmpty()) {
        config.proxyURL = QUrl();
    }

    qCInfo(lcSTTConfig).noquote() << QString::asprintf(
        "[from] relay.url=%s relayBase=%s proxyURL=%s proxyURLOverride=%s", qUtf8Printable(relayURL),
        qUtf8Printable(base), qUtf8Printable(proxyText), hasOverride ? qUtf8Printable(overrideText) : "none");
    // isEmpty is enough because the only failing outcome above is the reset to QUrl().
    if (config.proxyURL.isEmpty()) {
        qCCritical(lcSTTConfig).noquote()
            << QStringLiteral("[from] proxyURL \"%1\" is not a valid URL; speech connections will fail "
                              "with \"Invalid proxy URL\"")
                   .arg(proxyText);
    }

    // Unset, empty or malformed text gives 5.0; "2.5" gives 2.5.
    config.debugLogIntervalSec =
        sttconfig::parseInterval(env.value(QStringLiteral("STT_DEBUG_LOG_INTERVAL_SEC")))
            .value_or(kDefaultDebugLogIntervalSec);

    // An all-space override counts as unset. A query item "model=" returns an empty value, which
    // is kept as an empty model rather than the default.
    const QString modelOverride = env.value(QStringLiteral("STT_PROVIDER_MODEL")).trimmed();
    if (!modelOverride.isEmpty()) {
        config.providerModel = modelOverride;
    } else if (auto fromQuery = providerFromQuery(config.proxyURL)) {
        config.providerModel = fromQuery->trimmed();
    } else {
        config.providerModel = kDefaultProviderModel;
    }

    // A set but empty STT_SOURCE_LANGUAGE gives "", not "zh"; the target then falls back to that
    // normalised source.
    config.sourceLanguage = env.contains(QStringLiteral("STT_SOURCE_LANGUAGE"))
                                ? normalisedLanguage(env.value(QStringLiteral("STT_SOURCE_LANGUAGE")))
                                : QStringLiteral("zh");
    config.targetLanguage = env.contains(QStringLiteral("STT_TARGET_LANGUAGE"))
                                ? normalisedLanguage(env.value(QStringLiteral("STT_TARGET_LANGUAGE")))
                                : config.sourceLanguage;
    config.translationEnabled = exactlyTrue(env, QStringLiteral("STT_TRANSLATION_ENABLED"));
    config.enableMic = enabledUnlessFalse(env, QStringLiteral("STT_ENABLE_MIC"));
    config.enableSpeaker = enabledUnlessFalse(env, QStringLiteral("STT_ENABLE_SPEAKER"));
    config.enableAEC = enabledUnlessFalse(env, QStringLiteral("STT_ENABLE_AEC"));
    config.debugAudio = exactlyTrue(env, QStringLiteral("STT_DEBUG_AUDIO"));
    return config;
}

// The translation flag is recomputed from the runtime languages and ignores
// STT_TRANSLATION_ENABLED: "zh" and "en" turn it on, "zh" and "zh" off.
STTConfig STTConfig::effective(const ASRRuntimeConfig& runtime, const QString& sessionAccessToken) const
{
    STTConfig config = *this;
    config.authToken = !sessionAccessToken.isEmpty() ? sessionAccessToken : authToken;
    config.providerModel = runtime.modelName;
    config.sourceLanguage = runtime.sourceLanguage;
    config.targetLanguage = runtime.targetLanguage;
    config.translationEnabled = runtime.sourceLanguage != runtime.targetLanguage;
    return config;
}

} // namespace velnor
