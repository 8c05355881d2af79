// The base speech configuration, built once from the STT_* environment variables and the relay
// URL of env.json, and the effective configuration that every listening session uses.
#pragma once

#include "config/ASRRuntimeConfig.h"

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

namespace velnor {

struct STTConfig {
    static inline const QString kDefaultProviderModel = QStringLiteral("qwen3-asr-flash-realtime");
    static constexpr double kDefaultDebugLogIntervalSec = 5.0;

    bool enableMic = true;
    bool enableSpeaker = true;
    bool enableAEC = true;
    // Base WebSocket URL of the speech service, before the speech query items. Invalid when an
    // STT_PROXY_URL override does not parse: every connection then fails with "Invalid proxy URL".
    QUrl proxyURL;
    QString authToken;
    QString providerModel = kDefaultProviderModel;
    QString sourceLanguage = QStringLiteral("zh");
    QString targetLanguage = QStringLiteral("zh");
    bool translationEnabled = false;
    bool debugAudio = false;
    double debugLogIntervalSec = kDefaultDebugLogIntervalSec;

    // Reads the STT_* variables of env and derives the proxy URL from relayURL (env.json's relay.url).
    static STTConfig fromEnvironment(const QProcessEnvironment& env, const QString& relayURL);

    // The configuration a session connects with: the resolved token (the signed-in session's access
    // token if not empty, else the base token; empty when there is none), and the model and languages
    // of the user's settings, with translation on when the languages differ.
    STTConfig effective(const ASRRuntimeConfig& runtime, const QString& sessionAccessToken) const;

    bool hasAuthToken() const { return !authToken.isEmpty(); }
};

namespace sttconfig {

// "https://" → "wss://", then "http://" → "ws://", everywhere in the text.
QString relayBase(const QString& relayURL);

// The whole text must be a C-locale floating-point number with no leading space and nothing after it.
std::optional<double> parseInterval(const QString& text);

} // namespace sttconfig

} // namespace velnor
