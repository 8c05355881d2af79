// The real desktop the controller runs on, under the test X server and sound server: global keys and
// the screen are reachable on X11, the microphone is the sound server's default input.
#include "AwaitTask.h"
#include "WindowTestKit.h"
#include "app/AppDelegate.h"
#include "platform/linux/X11DesktopAccess.h"

#include <QTest>

using namespace velnor;
using namespace std::chrono_literals;

class TestDesktopPlatform : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!test::onX11() || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            QSKIP("needs the test X server and sound server (scripts/services.sh)");
        }
    }

    void x11GrantsKeysAndScreen()
    {
        AppPlatform platform = AppPlatform::forDesktop();
        QVERIFY(platform.access->canTakeGlobalKeys());
        QVERIFY(platform.access->isScreenCaptureAvailable());
        QCOMPARE(platform.access->limitations(), QString());
    }

    void microphoneIsTheDefaultInput()
    {
        AppPlatform platform = AppPlatform::forDesktop();
        CancellationSource checks;
        QVERIFY(test::awaitTask(platform.access->isMicrophoneAvailable(checks.token())));

        // Cancelled, as on the way out: denied without waiting for the server.
        CancellationSource cancelled;
        cancelled.cancel();
        QVERIFY(!test::awaitTask(platform.access->isMicrophoneAvailable(cancelled.token())));

        // No sound server at all: denied, after the server's answer time at most.
        const QByteArray saved = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
        const bool available = test::awaitTask(platform.access->isMicrophoneAvailable(checks.token()));
        qputenv("PULSE_SERVER", saved);
        QVERIFY(!available);
    }
};

VELNOR_WINDOW_TEST_MAIN(TestDesktopPlatform)
#include "tst_desktopplatform.moc"
