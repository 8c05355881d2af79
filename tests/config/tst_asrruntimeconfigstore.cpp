// The user's persisted speech and answer choices.
#include "config/ASRRuntimeConfigStore.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using velnor::ASRRuntimeConfigStore;

// Each test works on one INI file in a temporary directory that lives as long as the test object.
class TestASRRuntimeConfigStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString settingsPath() const { return m_dir.filePath(QStringLiteral("velnor.conf")); }
    // Each call makes a new QSettings on the same file, and the store takes ownership of it, so
    // several stores and raw readers can share the file in one test.
    std::unique_ptr<QSettings> settings() const
    {
        return std::make_unique<QSettings>(settingsPath(), QSettings::IniFormat);
    }

private Q_SLOTS:
    // Runs before every test function and every data row, so values stored by one case never reach
    // the next.
    void init() { QFile::remove(settingsPath()); }

    void defaultsWhenNothingIsStored()
    {
        ASRRuntimeConfigStore store(settings());
        const velnor::ASRRuntimeConfig config = store.runtimeConfig();
        QCOMPARE(config.modelName, QStringLiteral("qwen3-asr-flash-realtime"));
        QCOMPARE(config.provider, QStringLiteral("dashscope"));
        QCOMPARE(config.sourceLanguage, QStringLiteral("zh"));
        QCOMPARE(config.targetLanguage, QStringLiteral("zh"));
        QCOMPARE(config.codeLanguage, QStringLiteral("Python"));
        QVERIFY(!store.autoSolveEnabled());
    }

    // A first run listens in the system's language when it is offered, else in English (the offline
    // recogniser of the local services understands English only); Chinese in a Chinese locale.
    void firstRunLanguageFollowsTheSystem_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("language");
        QTest::newRow("German") << "de_DE"
                                << "de";
        QTest::newRow("Chinese") << "zh_CN"
                                 << "zh";
        QTest::newRow("Chinese, Taiwan") << "zh_TW"
                                         << "zh";
        QTest::newRow("English, India") << "en_IN"
                                        << "en";
        // The Norwegian Bokmål locale "nb" is matched to the offered "no".
        QTest::newRow("Norwegian Bokmål") << "nb_NO"
                                          << "no";
        // A language not in the offered list falls back to English, and so does the C locale.
        QTest::newRow("not offered: Swahili") << "sw_KE"
                                              << "en";
        QTest::newRow("the C locale") << "C"
                                      << "en";
    }
    // The language chosen from the locale is passed as the store's default and ends up as both
    // source and target, because nothing is stored yet.
    void firstRunLanguageFollowsTheSystem()
    {
        QFETCH(QString, locale);
        const QStringList offered{"zh", "en", "de", "no", "ja"};
        const QString language = ASRRuntimeConfigStore::defaultMeetingLanguage(QLocale(locale), offered);
        QTEST(language, "language");
        ASRRuntimeConfigStore store(settings(), language);
        QCOMPARE(store.runtimeConfig().sourceLanguage, language);
        QCOMPARE(store.runtimeConfig().targetLanguage, language);
    }

    // A saved choice wins over the system's language.
    void aSavedLanguageWinsOverTheDefault()
    {
        {
            // The inner scope destroys the first store and its QSettings, which writes the choice
            // to the file before the second store reads it.
            ASRRuntimeConfigStore store(settings(), QStringLiteral("de"));
            store.setLanguage(QStringLiteral("zh"));
        }
        ASRRuntimeConfigStore store(settings(), QStringLiteral("de"));
        QCOMPARE(store.runtimeConfig().sourceLanguage, QStringLiteral("zh"));
    }

    void setLanguagePublishesTwiceAndSurvivesARestart()
    {
        {
            ASRRuntimeConfigStore store(settings());
            QList<std::pair<QString, QString>> published;
            connect(&store, &ASRRuntimeConfigStore::runtimeConfigChanged, this, [&] {
                published.append(
                    {store.runtimeConfig().sourceLanguage, store.runtimeConfig().targetLanguage});
            });
            // setLanguage changes source and then target, publishing after each. The first
            // snapshot therefore still shows the old target "zh".
            store.setLanguage(QStringLiteral("en"));
            // Source first, then target: two publications.
            QCOMPARE(published, (QList<std::pair<QString, QString>>{{"en", "zh"}, {"en", "en"}}));
            // Setting the same language again changes neither value, so nothing is published.
            store.setLanguage(QStringLiteral("en"));
            QCOMPARE(published.size(), 2); // nothing changed, nothing published

            QSignalSpy codeSpy(&store, &ASRRuntimeConfigStore::runtimeConfigChanged);
            store.setCodeLanguage(QStringLiteral("Rust"));
            QCOMPARE(codeSpy.size(), 1);

            QSignalSpy autoSpy(&store, &ASRRuntimeConfigStore::autoSolveEnabledChanged);
            store.setAutoSolveEnabled(true);
            QCOMPARE(autoSpy.size(), 1);
        }
        // Read after the scope ends, so the store's QSettings has been destroyed and its values
        // written under these raw key names.
        QSettings raw(settingsPath(), QSettings::IniFormat);
        QCOMPARE(raw.value(QStringLiteral("asr_source_language")).toString(), QStringLiteral("en"));
        QCOMPARE(raw.value(QStringLiteral("asr_target_language")).toString(), QStringLiteral("en"));

        ASRRuntimeConfigStore restarted(settings());
        QCOMPARE(restarted.runtimeConfig().sourceLanguage, QStringLiteral("en"));
        QCOMPARE(restarted.runtimeConfig().targetLanguage, QStringLiteral("en"));
        QCOMPARE(restarted.runtimeConfig().codeLanguage, QStringLiteral("Rust"));
        QVERIFY(restarted.autoSolveEnabled());
    }

    // No destruction or sync call happens here; QTRY_VERIFY re-runs the lambda, processing events
    // between tries, until the file holds the new value or the default timeout passes.
    void choicesReachTheFileWhileTheAppRuns()
    {
        ASRRuntimeConfigStore store(settings());
        store.setCodeLanguage(QStringLiteral("Kotlin"));
        // No restart needed: the file has it as soon as the event loop has run.
        QTRY_VERIFY([this] {
            QFile file(settingsPath());
            return file.open(QIODevice::ReadOnly) && file.readAll().contains("asr_code_language=Kotlin");
        }());
    }

    void valuesWrittenOutsideTheAppAreReadAsTheyAre()
    {
        {
            QSettings raw(settingsPath(), QSettings::IniFormat);
            raw.setValue(QStringLiteral("asr_source_language"), QStringLiteral("en"));
            raw.setValue(QStringLiteral("asr_target_language"), QStringLiteral("ja"));
            // A string list and a non-boolean text stand in for values edited by hand in the wrong
            // form.
            raw.setValue(QStringLiteral("asr_code_language"), QStringList{"not", "a", "string"});
            raw.setValue(QStringLiteral("qa_auto_solve"), QStringLiteral("maybe"));
        }
        ASRRuntimeConfigStore store(settings());
        QCOMPARE(store.runtimeConfig().sourceLanguage, QStringLiteral("en"));
        QCOMPARE(store.runtimeConfig().targetLanguage, QStringLiteral("ja"));
        // A non-boolean text for the auto-solve key is read as false.
        QCOMPARE(store.runtimeConfig().codeLanguage, QStringLiteral("Python")); // another type: default
        QVERIFY(!store.autoSolveEnabled());
    }
};

QTEST_GUILESS_MAIN(TestASRRuntimeConfigStore)
#include "tst_asrruntimeconfigstore.moc"
