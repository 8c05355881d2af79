// The log sink's naming, what reaches the journal, and the redaction of secrets.
#include "LogCapture.h"
#include "core/LogCategories.h"
#include "core/LogSink.h"
#include "core/Redact.h"

#include <QTest>

class TestLogging : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void categoriesSplitIntoSubsystemAndCategory_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("subsystem");
        QTest::addColumn<QString>("category");
        QTest::newRow("stt") << QString::fromLatin1(lcASRClient().categoryName()) << "com.velnor.stt"
                             << "ASRClient";
        QTest::newRow("app") << QString::fromLatin1(lcEdge().categoryName()) << "com.velnor.app"
                             << "Edge";
        QTest::newRow("session") << QString::fromLatin1(lcSessionManager().categoryName())
                                 << "com.velnor.session"
                                 << "SessionManager";
        QTest::newRow("qt's own") << "default"
                                  << ""
                                  << "default";
    }
    void categoriesSplitIntoSubsystemAndCategory()
    {
        QFETCH(QString, name);
        const auto split = velnor::log::splitCategory(name.toUtf8().constData());
        QTEST(split.subsystem, "subsystem");
        QTEST(split.category, "category");
    }

    void captureSeesLinesByCategoryAndLevel()
    {
        velnor::test::LogCapture capture;
        qCInfo(lcDebugStats) << "counted";
        qCCritical(lcMicCapture) << "failed";
        qCDebug(lcMicCapture) << "detail";
        QCOMPARE(capture.messages(QStringLiteral("com.velnor.stt.DebugStats")), QStringList{"counted"});
        QCOMPARE(capture.messages(QStringLiteral("com.velnor.stt.MicCapture"), QtCriticalMsg),
                 QStringList{"failed"});
        QCOMPARE(capture.messages(QStringLiteral("com.velnor.stt.MicCapture"), QtDebugMsg),
                 QStringList{"detail"});
    }

    void capturesNest()
    {
        velnor::test::LogCapture outer;
        {
            velnor::test::LogCapture inner;
            qCInfo(lcAuth) << "both";
            QCOMPARE(inner.messages(QStringLiteral("com.velnor.app.Auth")), QStringList{"both"});
        }
        qCInfo(lcAuth) << "outer only";
        QCOMPARE(outer.messages(QStringLiteral("com.velnor.app.Auth")), (QStringList{"both", "outer only"}));
    }

    // Debug lines hold what was said and answered: the journal keeps them only once debug is asked for
    // (-vv, VELNOR_LOG=debug); by default it keeps info and above.
    void theJournalTakesDebugLinesOnlyWhenAskedFor_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<int>("journal");
        QTest::newRow("nothing asked") << "" << int(QtInfoMsg);
        QTest::newRow("info (-v)") << "info" << int(QtInfoMsg);
        QTest::newRow("errors only") << "error" << int(QtInfoMsg);
        QTest::newRow("debug (-vv)") << "debug" << int(QtDebugMsg);
    }
    void theJournalTakesDebugLinesOnlyWhenAskedFor()
    {
        QFETCH(QString, asked);
        const QtMsgType saved = velnor::log::stderrLevel();
        velnor::log::setStderrLevel(velnor::log::parseLevel(asked).value_or(QtWarningMsg));
        const QtMsgType journal = velnor::log::journalLevel();
        velnor::log::setStderrLevel(saved);
        QTEST(int(journal), "journal");
    }

    void secretsAreNeverShownWhole()
    {
        const QString token = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyIn0.c2lnbmF0dXJl");
        const QString redacted = velnor::redactSecret(token);
        QVERIFY(!redacted.contains(token.left(8)));
        QVERIFY(redacted.contains(QStringLiteral("len=%1").arg(token.size())));
        QCOMPARE(velnor::secretFingerprint(token).size(), 8);
        QCOMPARE(velnor::secretFingerprint(token), velnor::secretFingerprint(token));
        QVERIFY(velnor::secretFingerprint(token) != velnor::secretFingerprint(token + QLatin1Char('x')));
        QCOMPARE(velnor::redactSecret(QString()), QStringLiteral("none"));
    }
};

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
