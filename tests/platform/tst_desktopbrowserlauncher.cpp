// The desktop's default browser is reached through the desktop's URL handler: with a stand-in
// browser on the path, the sign-in page URL arrives there whole.
#include "platform/linux/DesktopBrowserLauncher.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

class TestDesktopBrowserLauncher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void opensTheUrlWithTheUsersBrowser()
    {
        if (qEnvironmentVariableIsEmpty("VELNOR_TEST_SERVICES")) {
            QSKIP("needs the X server of the test services (scripts/services.sh)");
        }
        QTemporaryDir dir;
        const QString received = dir.filePath(QStringLiteral("received"));
        const QString browser = dir.filePath(QStringLiteral("xdg-open"));
        QFile script(browser);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s' \"$1\" > '" + QFile::encodeName(received) + "'\n");
        script.close();
        QVERIFY(
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        qputenv("PATH", QFile::encodeName(dir.path()) + ':' + qgetenv("PATH"));
        qputenv("BROWSER", QFile::encodeName(browser));
        qputenv("DEFAULT_BROWSER", QFile::encodeName(browser));

        velnor::DesktopBrowserLauncher launcher;
        const QUrl page(QStringLiteral("http://127.0.0.1:47801/login?from=app"));
        QVERIFY(launcher.openUrl(page));
        const auto contents = [&received] {
            QFile file(received);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        QTRY_COMPARE(contents(), page.toString());
    }
};

int main(int argc, char* argv[])
{
    // Without the test services there is no X server: start headless so that the test can skip.
    if (qEnvironmentVariableIsEmpty("VELNOR_TEST_SERVICES")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    TestDesktopBrowserLauncher test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_desktopbrowserlauncher.moc"
