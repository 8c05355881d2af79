// The panels in the user's language: the Chinese catalogue covers every text the sources mark, the catalogue
// of the locale is the one loaded, texts made in English elsewhere show translated, and a panel in Chinese
// is found by its controls' Chinese names.
#include "ViewGalleryScenes.h"
#include "ViewTestKit.h"
#include "WindowTestKit.h"
#include "views/ShownText.h"
#include "views/Translations.h"
#include "windows/FloatingPanel.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

using namespace velnor;

namespace {

// The placeholders of a text (%1, %2, %n), sorted, so that a translation that drops or adds one shows.
QStringList placeholders(const QString& text)
{
    static const QRegularExpression placeholder(QStringLiteral("%(\\d|n)"));
    QStringList found;
    for (auto it = placeholder.globalMatch(text); it.hasNext();)
        found.append(it.next().captured(0));
    found.sort();
    return found;
}

// What is wrong with the catalogue at path: unfinished or empty translations, placeholders that differ.
QStringList catalogueFaults(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("cannot read ") + path};
    QStringList faults;
    QXmlStreamReader xml(&file);
    QString context;
    QString source;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            const QString where = context + QStringLiteral(": \"") + source + u'"';
            const QString type = xml.attributes().value(QLatin1String("type")).toString();
            if (!type.isEmpty())
                faults.append(where + QStringLiteral(" is ") + type);
            // A plural's forms come as one text; each form keeps its %n.
            const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            if (text.trimmed().isEmpty())
                faults.append(where + QStringLiteral(" has no translation"));
            else if (!source.contains(QLatin1String("%n")) && placeholders(text) != placeholders(source))
                faults.append(where + QStringLiteral(" has other placeholders: ") + text);
        }
    }
    if (xml.hasError())
        faults.append(path + QStringLiteral(": ") + xml.errorString());
    return faults;
}

QStringList shownNames(QWindow* window)
{
    const QList<QAccessibleInterface*> all = test::shownAccessibleTree(window);
    QStringList names;
    for (QAccessibleInterface* iface : all) {
        const QString name = iface->text(QAccessible::Name);
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

} // namespace

class TestTranslations : public QObject {
    Q_OBJECT

private:
    QTranslator m_translator;

    void useLanguage(const QString& name)
    {
        QCoreApplication::removeTranslator(&m_translator);
        QLocale::setDefault(QLocale(name));
        QVERIFY(installTranslations(m_translator, QLocale(name)));
    }

private Q_SLOTS:
    void cleanup()
    {
        QCoreApplication::removeTranslator(&m_translator);
        QLocale::setDefault(QLocale::c());
    }

    // The catalogue brought up to date with the sources as they are now (as `update_translations` does)
    // leaves nothing to translate: a text marked since shows here.
    void catalogueCoversTheSources()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString ts = dir.filePath(QStringLiteral("velnor_zh_CN.ts"));
        QVERIFY(QFile::copy(QStringLiteral(VELNOR_SOURCE_DIR "/translations/velnor_zh_CN.ts"), ts));
        QFile::setPermissions(ts, QFile::ReadOwner | QFile::WriteOwner);
        QProcess lupdate;
        lupdate.setProcessChannelMode(QProcess::MergedChannels);
        lupdate.start(QStringLiteral(VELNOR_LUPDATE),
                      {QStringLiteral("-no-obsolete"), QStringLiteral("-locations"), QStringLiteral("none"),
                       QStringLiteral("-I"), QStringLiteral(VELNOR_SOURCE_DIR "/src"),
                       QStringLiteral(VELNOR_SOURCE_DIR "/src"), QStringLiteral("-ts"), ts});
        QVERIFY2(lupdate.waitForFinished(60000), qPrintable(lupdate.errorString()));
        const QByteArray output = lupdate.readAll();
        QVERIFY2(lupdate.exitCode() == 0, output.constData());
        const QStringList faults = catalogueFaults(ts);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    // The first of the locale's languages that has a catalogue is the one loaded; none leaves English.
    void loadsTheLocalesCatalogue_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("language"); // empty: none loaded
        QTest::newRow("Chinese, China") << "zh_CN"
                                        << "zh_CN";
        QTest::newRow("Chinese, script named") << "zh_Hans_CN"
                                               << "zh_CN";
        QTest::newRow("English: its plural forms") << "en_US"
                                                   << "en_US";
        QTest::newRow("German: none") << "de_DE"
                                      << "";
    }
    void loadsTheLocalesCatalogue()
    {
        QFETCH(QString, locale);
        QFETCH(QString, language);
        QTranslator translator;
        QCOMPARE(installTranslations(translator, QLocale(locale)), !language.isEmpty());
        QCOMPARE(translator.language(), language);
        QCoreApplication::removeTranslator(&translator);
    }

    // Alerts and error texts are made in English (the log and the terminal keep them) and shown translated,
    // the parts of a composed text each in turn; a server's own words stay as they came.
    void shownTexts_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("made");
        QTest::addColumn<QString>("shown");
        QTest::newRow("alert title") << "zh_CN"
                                     << "Session Ended"
                                     << "会话已结束";
        QTest::newRow("count, Chinese") << "zh_CN"
                                        << "You have about 3 minutes left."
                                        << "你的剩余时长大约还有 3 分钟。";
        QTest::newRow("count of one, English") << "en_US"
                                               << "You have about 1 minutes left."
                                               << "You have about 1 minute left.";
        QTest::newRow("count of five, English") << "en_US"
                                                << "You have about 5 minutes left."
                                                << "You have about 5 minutes left.";
        QTest::newRow("composed twice") << "zh_CN"
                                        << "Error: Connection failed: Connection timeout"
                                        << "错误：连接失败：连接超时";
        QTest::newRow("server's words kept") << "zh_CN"
                                             << "Login failed: Network error: Host x not found"
                                             << "登录失败：网络错误：Host x not found";
        QTest::newRow("sign-in kept")
            << "zh_CN"
            << "Login failed: the sign-in link is malformed. You are still signed in "
               "as before."
            << "登录失败：登录链接格式有误。你仍保持原来的登录状态。";
        QTest::newRow("two arguments") << "zh_CN"
                                       << "Request failed (502): Bad Gateway"
                                       << "请求失败（502）：Bad Gateway";
        QTest::newRow("unknown") << "zh_CN"
                                 << "Something the server said"
                                 << "Something the server said";
        QTest::newRow("desktop capability") << "zh_CN"
                                            << "Works through XWayland"
                                            << "通过 XWayland 可用";
    }
    void shownTexts()
    {
        QFETCH(QString, locale);
        QFETCH(QString, made);
        QFETCH(QString, shown);
        useLanguage(locale);
        QCOMPARE(shownText(made), shown);
    }

    // The answer list's own words for a question not named yet and for a failed answer are shown
    // translated; the relay's titles and answers are not touched.
    void shownQuestionsAndAnswers()
    {
        useLanguage(QStringLiteral("zh_CN"));
        QCOMPARE(shownQuestionTitle(QStringLiteral("Answering...")), QStringLiteral("正在解答…"));
        QCOMPARE(shownQuestionTitle(QStringLiteral("Session Ended")), QStringLiteral("Session Ended"));
        QCOMPARE(shownAnswer(QStringLiteral("Failed: Connection timeout")), QStringLiteral("失败：连接超时"));
        QCOMPARE(shownAnswer(QStringLiteral("Invalid response")), QStringLiteral("Invalid response"));
    }

    // A user whose language is Chinese finds the panels' controls by their Chinese names, and none of them
    // keeps its English one.
    void chinesePanels_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("control bar, signed out")
            << "controlbar-signedout" << QStringList{"登录", "设置", "关闭"}
            << QStringList{"Log In", "Settings"};
        QTest::newRow("control bar, idle") << "controlbar-idle" << QStringList{"开始面试", "显示或隐藏工作区"}
                                           << QStringList{"Start Interview"};
        QTest::newRow("settings") << "settings-free"
                                  << QStringList{"自动解答", "会议语言", "帮助中心", "退出登录"}
                                  << QStringList{"Auto Solve", "Log Out"};
        QTest::newRow("workspace") << "workspace" << QStringList{"转写", "问题", "复制代码"}
                                   << QStringList{"Transcript", "Copy Code"};
    }
    void chinesePanels()
    {
        if (!test::onX11())
            QSKIP("needs the test X server (DISPLAY)");
        QFETCH(QString, state);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        QAccessible::setActive(true);
        useLanguage(QStringLiteral("zh_CN"));

        test::GalleryScene scene;
        QString error;
        QVERIFY2(scene.build(state, &error), qPrintable(error));
        QSignalSpy ready(&scene, &test::GalleryScene::ready);
        scene.start();
        QVERIFY(ready.wait());
        const QStringList names = shownNames(scene.panel());
        for (const QString& name : present)
            QVERIFY2(names.contains(name), qPrintable(name + QStringLiteral(" among: ") + names.join(u'|')));
        for (const QString& name : absent)
            QVERIFY2(!names.contains(name), qPrintable(name + QStringLiteral(" still in English")));
    }
};

QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
