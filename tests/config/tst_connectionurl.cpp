// The speech connection URL with its query items.
#include "config/ConnectionURL.h"

#include <QTest>

using velnor::STTConfig;

// Checks how the connection URL is assembled from the proxy URL and the chosen languages.
class TestConnectionURL : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Query items the builder does not own keep their order and encoding. lang, model and provider
    // are removed, and model is not re-added. The speech items are appended in a fixed order:
    // provider, source_language, target_language, translation_enabled, lang.
    void build_data()
    {
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("expected");
        QTest::newRow("defaults")
            << "wss://relay.example.com/stt"
            << "zh"
            << "zh"
            << "wss://relay.example.com/stt?provider=qwen3-asr-flash-realtime&source_language=zh"
               "&target_language=zh&translation_enabled=false&lang=zh";
        QTest::newRow("other items kept in front, speech items replaced")
            << "ws://h:8080/stt?lang=xx&foo=1&model=old&provider=old&bar=a%26b"
            << "en"
            << "de"
            << "ws://h:8080/stt?foo=1&bar=a%26b&provider=qwen3-asr-flash-realtime&source_language=en"
               "&target_language=de&translation_enabled=true&lang=en";
        QTest::newRow("values are percent-encoded") << "wss://h/stt"
                                                    << "a b&c"
                                                    << "x"
                                                    << "wss://h/stt?provider=qwen3-asr-flash-realtime"
                                                       "&source_language=a%20b%26c&target_language=x"
                                                       "&translation_enabled=true&lang=a%20b%26c";
    }
    void build()
    {
        QFETCH(QString, proxy);
        QFETCH(QString, source);
        QFETCH(QString, target);
        STTConfig config;
        config.proxyURL = QUrl(proxy);
        config.sourceLanguage = source;
        config.targetLanguage = target;
        // translationEnabled is derived here as source ≠ target, so the defaults row expects false
        // and the others expect true.
        config.translationEnabled = source != target;
        auto url = velnor::buildConnectionURL(config);
        QVERIFY(url.hasValue());
        // FullyEncoded makes spaces %20 and '&' inside values %26, which the third row relies on.
        QTEST(url->toString(QUrl::FullyEncoded), "expected");
    }

    void specExampleFromTheEnvironment()
    {
        const STTConfig config =
            STTConfig::fromEnvironment(QProcessEnvironment(), QStringLiteral("https://HOST"));
        auto url =
            velnor::buildConnectionURL(config.effective(velnor::ASRRuntimeConfig(), QStringLiteral("t")));
        QVERIFY(url.hasValue());
        QCOMPARE(url->toString(QUrl::FullyEncoded),
                 QStringLiteral("wss://host/stt?provider=qwen3-asr-flash-realtime&source_language=zh"
                                "&target_language=zh&translation_enabled=false&lang=zh"));
    }

    // STT_PROXY_URL overrides the relay base. A value that is not a URL makes the build fail with
    // a described error instead of returning a URL.
    void unusableProxyURL()
    {
        const STTConfig config = STTConfig::fromEnvironment(QProcessEnvironment{[] {
                                                                QProcessEnvironment env;
                                                                env.insert(QStringLiteral("STT_PROXY_URL"),
                                                                           QStringLiteral("not a url"));
                                                                return env;
                                                            }()},
                                                            QStringLiteral("https://relay.example.com"));
        auto url = velnor::buildConnectionURL(config);
        QVERIFY(!url.hasValue());
        QCOMPARE(url.error().description(), QStringLiteral("Invalid configuration: Invalid proxy URL"));
    }
};

QTEST_GUILESS_MAIN(TestConnectionURL)
#include "tst_connectionurl.moc"
