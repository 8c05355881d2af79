// The base speech configuration from STT_* variables, and the effective configuration of a session.
#include "LogCapture.h"
#include "config/STTConfig.h"

#include <QTest>

using velnor::STTConfig;

namespace {

// Starts from an empty environment, so only the listed variables exist and nothing from the real
// environment reaches a test; each pair is split at its first '=', which leaves '=' inside values
// intact, as in the URLs with query items.
QProcessEnvironment envOf(const QStringList& pairs)
{
    QProcessEnvironment env;
    for (const QString& pair : pairs) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        env.insert(pair.left(eq), pair.mid(eq + 1));
    }
    return env;
}

const QString kRelay = QStringLiteral("https://relay.example.com");

} // namespace

class TestSTTConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With no variables set, mic, speaker and AEC are on, translation and audio debugging are off,
    // there is no token, and the model, the languages and the 5-second interval take fixed
    // defaults.
    void defaults()
    {
        const STTConfig config = STTConfig::fromEnvironment(QProcessEnvironment(), kRelay);
        QVERIFY(config.enableMic);
        QVERIFY(config.enableSpeaker);
        QVERIFY(config.enableAEC);
        QCOMPARE(config.proxyURL, QUrl(QStringLiteral("wss://relay.example.com/stt")));
        QCOMPARE(config.authToken, QString());
        QCOMPARE(config.providerModel, QStringLiteral("qwen3-asr-flash-realtime"));
        QCOMPARE(config.sourceLanguage, QStringLiteral("zh"));
        QCOMPARE(config.targetLanguage, QStringLiteral("zh"));
        QVERIFY(!config.translationEnabled);
        QVERIFY(!config.debugAudio);
        QCOMPARE(config.debugLogIntervalSec, 5.0);
    }

    // Flags compare exact text: those on by default go off only on exactly "false", and those off
    // by default go on only on exactly "true"; any other case, padding or digit keeps the default,
    // e.g. " false" leaves AEC on.
    void flags_data()
    {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<bool>("mic");
        QTest::addColumn<bool>("speaker");
        QTest::addColumn<bool>("aec");
        QTest::addColumn<bool>("translation");
        QTest::addColumn<bool>("debugAudio");
        QTest::newRow("exact false disables")
            << QStringList{"STT_ENABLE_MIC=false", "STT_ENABLE_SPEAKER=false", "STT_ENABLE_AEC=false"}
            << false << false << false << false << false;
        QTest::newRow("FALSE and 0 keep mic on")
            << QStringList{"STT_ENABLE_MIC=FALSE", "STT_ENABLE_SPEAKER=0", "STT_ENABLE_AEC= false"} << true
            << true << true << false << false;
        QTest::newRow("exact true enables")
            << QStringList{"STT_TRANSLATION_ENABLED=true", "STT_DEBUG_AUDIO=true"} << true << true << true
            << true << true;
        QTest::newRow("True is not true") << QStringList{"STT_TRANSLATION_ENABLED=True", "STT_DEBUG_AUDIO=1"}
                                          << true << true << true << false << false;
    }
    void flags()
    {
        QFETCH(QStringList, env);
        const STTConfig config = STTConfig::fromEnvironment(envOf(env), kRelay);
        QTEST(config.enableMic, "mic");
        QTEST(config.enableSpeaker, "speaker");
        QTEST(config.enableAEC, "aec");
        QTEST(config.translationEnabled, "translation");
        QTEST(config.debugAudio, "debugAudio");
    }

    // The source language is trimmed and lower-cased (" EN \n" gives "en"), and the target follows
    // the source unless it is set itself; a source set to empty text stays empty instead of taking
    // the default "zh".
    void languages_data()
    {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::newRow("trimmed and lower-cased, target follows")
            << QStringList{"STT_SOURCE_LANGUAGE= EN \n"} << "en"
            << "en";
        QTest::newRow("target of its own")
            << QStringList{"STT_SOURCE_LANGUAGE=en", "STT_TARGET_LANGUAGE=\tDE"} << "en"
            << "de";
        QTest::newRow("present but empty") << QStringList{"STT_SOURCE_LANGUAGE="} << ""
                                           << "";
    }
    void languages()
    {
        QFETCH(QStringList, env);
        const STTConfig config = STTConfig::fromEnvironment(envOf(env), kRelay);
        QTEST(config.sourceLanguage, "source");
        QTEST(config.targetLanguage, "target");
    }

    // The whole text must be a number (an exponent such as "1e1" counts), or the interval stays at
    // 5; a negative value is taken as is, while "2,5", " 2" and "2s" all fall back, so unlike the
    // languages there is no trimming.
    void interval_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("seconds");
        QTest::newRow("decimal") << "2.5" << 2.5;
        QTest::newRow("integer") << "10" << 10.0;
        QTest::newRow("exponent") << "1e1" << 10.0;
        QTest::newRow("negative, no range check") << "-1" << -1.0;
        QTest::newRow("comma") << "2,5" << 5.0;
        QTest::newRow("leading space") << " 2" << 5.0;
        QTest::newRow("trailing text") << "2s" << 5.0;
        QTest::newRow("empty") << "" << 5.0;
        QTest::newRow("words") << "soon" << 5.0;
    }
    void interval()
    {
        QFETCH(QString, text);
        const STTConfig config =
            STTConfig::fromEnvironment(envOf({QStringLiteral("STT_DEBUG_LOG_INTERVAL_SEC=") + text}), kRelay);
        QTEST(config.debugLogIntervalSec, "seconds");
    }

    // A non-blank STT_PROVIDER_MODEL wins after trimming; otherwise the model comes from the proxy
    // URL's query, taking a model item before a provider item and decoding and trimming the value
    // ("%20fromurl%20" gives "fromurl"). An item written with '=' but no value yields empty text,
    // not the default; the default applies only when nothing is found.
    void providerModel_data()
    {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("model");
        QTest::newRow("variable wins, trimmed")
            << QStringList{"STT_PROVIDER_MODEL= whisper \n", "STT_PROXY_URL=wss://h/stt?provider=other"}
            << "whisper";
        QTest::newRow("blank variable falls back to the provider item")
            << QStringList{"STT_PROVIDER_MODEL=  ", "STT_PROXY_URL=wss://h/stt?x=1&provider=%20fromurl%20"}
            << "fromurl";
        QTest::newRow("model item") << QStringList{"STT_PROXY_URL=wss://h/stt?model=m1&provider=p1"} << "m1";
        QTest::newRow("item without value is absent")
            << QStringList{"STT_PROXY_URL=wss://h/stt?provider&model=m2"} << "m2";
        QTest::newRow("empty value gives empty text")
            << QStringList{"STT_PROXY_URL=wss://h/stt?provider="} << "";
        QTest::newRow("nothing anywhere")
            << QStringList{"STT_PROVIDER_MODEL= "} << "qwen3-asr-flash-realtime";
    }
    void providerModel()
    {
        QFETCH(QStringList, env);
        QTEST(STTConfig::fromEnvironment(envOf(env), kRelay).providerModel, "model");
    }

    // The relay scheme maps http to ws and https to wss, the port is kept, and "/stt" is appended
    // to the relay text as given, so a trailing slash yields "//stt". An override is used
    // verbatim, and an empty or malformed one yields an invalid URL whose encoded text is empty,
    // with no fallback to the derived URL.
    void proxyURL_data()
    {
        QTest::addColumn<QString>("relay");
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("proxy");
        QTest::newRow("https") << "https://relay.example.com" << QStringList{}
                               << "wss://relay.example.com/stt";
        QTest::newRow("http with port")
            << "http://relay.example.com:8080" << QStringList{} << "ws://relay.example.com:8080/stt";
        QTest::newRow("trailing slash kept")
            << "https://relay.example.com/" << QStringList{} << "wss://relay.example.com//stt";
        QTest::newRow("override as is")
            << "https://relay.example.com" << QStringList{"STT_PROXY_URL=ws://127.0.0.1:9000/custom?foo=1"}
            << "ws://127.0.0.1:9000/custom?foo=1";
        QTest::newRow("empty override is invalid")
            << "https://relay.example.com" << QStringList{"STT_PROXY_URL="} << "";
        QTest::newRow("malformed override is invalid")
            << "https://relay.example.com" << QStringList{"STT_PROXY_URL=wss://bad host/stt"} << "";
    }
    void proxyURL()
    {
        QFETCH(QString, relay);
        QFETCH(QStringList, env);
        QFETCH(QString, proxy);
        const STTConfig config = STTConfig::fromEnvironment(envOf(env), relay);
        QCOMPARE(config.proxyURL.toString(QUrl::FullyEncoded), proxy);
    }

    // Parsing logs one info line with the relay, the derived base, the proxy URL and the override
    // ("none" when unset); an override that is set but empty is logged as empty text and adds one
    // critical message.
    void logsWhereItConnectsAndAnUnusableOverride()
    {
        velnor::test::LogCapture capture;
        STTConfig::fromEnvironment(QProcessEnvironment(), QStringLiteral("http://relay.example.com"));
        QCOMPARE(capture.messages(QStringLiteral("com.velnor.stt.STTConfig"), QtInfoMsg),
                 QStringList{"[from] relay.url=http://relay.example.com relayBase=ws://relay.example.com "
                             "proxyURL=ws://relay.example.com/stt proxyURLOverride=none"});

        capture.clear();
        STTConfig::fromEnvironment(envOf({QStringLiteral("STT_PROXY_URL=")}), kRelay);
        QVERIFY(capture.messages(QStringLiteral("com.velnor.stt.STTConfig"), QtInfoMsg)
                    .first()
                    .endsWith(QStringLiteral("proxyURL= proxyURLOverride=")));
        QCOMPARE(capture.messages(QStringLiteral("com.velnor.stt.STTConfig"), QtCriticalMsg).size(), 1);
    }

    // The session token is used when it is non-empty, otherwise the one from the variable; in
    // these rows translation is on exactly when the runtime source and target differ.
    void effectiveConfiguration_data()
    {
        QTest::addColumn<QString>("envToken");
        QTest::addColumn<QString>("sessionToken");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("translation");
        QTest::newRow("session token wins") << "env-token"
                                            << "session-token"
                                            << "zh"
                                            << "zh"
                                            << "session-token" << false;
        QTest::newRow("falls back to the variable") << "env-token"
                                                    << ""
                                                    << "en"
                                                    << "en"
                                                    << "env-token" << false;
        QTest::newRow("no token at all") << ""
                                         << ""
                                         << "en"
                                         << "en"
                                         << "" << false;
        QTest::newRow("languages differ: translation on") << ""
                                                          << "t"
                                                          << "en"
                                                          << "zh"
                                                          << "t" << true;
    }
    void effectiveConfiguration()
    {
        QFETCH(QString, envToken);
        QFETCH(QString, sessionToken);
        QFETCH(QString, source);
        QFETCH(QString, target);
        // The base reads env-model and source "fr", yet the effective configuration shows the
        // default model and the runtime languages, while other base settings such as enableSpeaker
        // and proxyURL carry over.
        const STTConfig base = STTConfig::fromEnvironment(
            envOf({QStringLiteral("STT_AUTH_TOKEN=") + envToken,
                   QStringLiteral("STT_PROVIDER_MODEL=env-model"), QStringLiteral("STT_SOURCE_LANGUAGE=fr"),
                   QStringLiteral("STT_ENABLE_SPEAKER=false")}),
            kRelay);
        velnor::ASRRuntimeConfig runtime;
        runtime.sourceLanguage = source;
        runtime.targetLanguage = target;

        const STTConfig effective = base.effective(runtime, sessionToken);
        QTEST(effective.authToken, "token");
        QTEST(effective.translationEnabled, "translation");
        QCOMPARE(effective.providerModel, QStringLiteral("qwen3-asr-flash-realtime"));
        QCOMPARE(effective.sourceLanguage, source);
        QCOMPARE(effective.targetLanguage, target);
        QCOMPARE(effective.enableSpeaker, false); // base settings carry over
        QCOMPARE(effective.proxyURL, base.proxyURL);
    }
};

// Runs the tests under a QCoreApplication, with no GUI application object.
QTEST_GUILESS_MAIN(TestSTTConfig)
#include "tst_sttconfig.moc"
