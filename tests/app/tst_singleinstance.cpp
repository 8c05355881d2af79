// One instance per user: a later start hands its request over; a socket left by a crash does not stop
// the next launch; messages from another user, longer than the cap or never finished are dropped.
#include "LogCapture.h"
#include "app/SingleInstance.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velnor;
using namespace velnor::test;

class TestSingleInstance : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("velnor.instance")); }

    // handOver blocks; the listener answers from this process's event loop, so it runs on a thread.
    static bool handOverFromThread(const QString& path, const QString& message)
    {
        bool taken = false;
        QThread* thread = QThread::create(
            [&] { taken = SingleInstance::handOver(path, message) == SingleInstance::HandOver::taken; });
        thread->start();
        const bool done = QTest::qWaitFor([thread] { return thread->isFinished(); }, 10000);
        thread->wait();
        delete thread;
        return done && taken;
    }

private Q_SLOTS:
    void laterStartHandsItsRequestOver()
    {
        SingleInstance first;
        QVERIFY(first.listen(path()));
        QSignalSpy received(&first, &SingleInstance::messageReceived);
        const QString link = QStringLiteral("velnor://auth#access_token=a&refresh_token=r");
        QVERIFY(handOverFromThread(path(), link));
        QCOMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toString(), link);
        QVERIFY(handOverFromThread(path(), QString()));
        QCOMPARE(received.last().first().toString(), QString());

        // A second listener at the same place gives way to the running one.
        SingleInstance second;
        QVERIFY(!second.listen(path()));
        QCOMPARE(second.errorString(), QStringLiteral("another instance is running"));
    }

    void nothingListeningMeansNoHandOver()
    {
        QVERIFY(SingleInstance::handOver(m_dir.filePath(QStringLiteral("nobody")), QStringLiteral("x"),
                                         500) == SingleInstance::HandOver::nobodyListening);
        QVERIFY(SingleInstance::handOver(QString(), QStringLiteral("x"), 500) ==
                SingleInstance::HandOver::nobodyListening);
    }

    void aBusyInstanceIsThereWithoutAnswering()
    {
        SingleInstance first;
        QVERIFY(first.listen(path()));
        // On this thread the hand-over blocks the loop that would answer, as a first instance still
        // making its panels does: it is there, not gone, and a later start must not take its place.
        QVERIFY(SingleInstance::handOver(path(), QStringLiteral("x"), 300) ==
                SingleInstance::HandOver::unanswered);
    }

    // What a killed instance leaves: the socket file, with nobody behind it.
    void aStaleSocketIsReplaced()
    {
        const QString stale = m_dir.filePath(QStringLiteral("stale.instance"));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(stale);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
        QVERIFY(QFileInfo::exists(stale));
        QVERIFY(SingleInstance::handOver(stale, QStringLiteral("x"), 500) ==
                SingleInstance::HandOver::nobodyListening);

        SingleInstance next;
        QVERIFY2(next.listen(stale), qPrintable(next.errorString()));
        QSignalSpy received(&next, &SingleInstance::messageReceived);
        QVERIFY(handOverFromThread(stale, QStringLiteral("velnor://auth#x")));
        QCOMPARE(received.count(), 1);
    }

    void oversizedAndUnfinishedMessagesAreDropped()
    {
        SingleInstance instance;
        QVERIFY(instance.listen(path()));
        QSignalSpy received(&instance, &SingleInstance::messageReceived);
        LogCapture log;

        QLocalSocket flood;
        flood.connectToServer(path());
        QVERIFY(flood.waitForConnected(2000));
        flood.write(QByteArray(SingleInstance::kMaxMessageBytes + 100, 'a'));
        QTRY_COMPARE(flood.state(), QLocalSocket::UnconnectedState);
        QVERIFY(log.contains(QStringLiteral("com.velnor.app.AppDelegate"),
                             QStringLiteral("Open request dropped: longer than 16384 bytes")));

        // A peer that stops half-way is cut off after a while.
        QLocalSocket stalled;
        stalled.connectToServer(path());
        QVERIFY(stalled.waitForConnected(2000));
        stalled.write("velnor://auth#no-end");
        QTRY_COMPARE_WITH_TIMEOUT(stalled.state(), QLocalSocket::UnconnectedState, 6000);
        QCOMPARE(received.count(), 0);

        QVERIFY(handOverFromThread(path(), QStringLiteral("velnor://auth#ok")));
        QCOMPARE(received.count(), 1);
    }

    void anotherUsersRequestIsRefused()
    {
        if (::getuid() != 0) {
            QSKIP("acting as another user needs root");
        }
        QTemporaryDir open;
        ::chmod(QFile::encodeName(open.path()).constData(), 0755);
        const QString shared = open.filePath(QStringLiteral("velnor.instance"));
        SingleInstance instance;
        QVERIFY(instance.listen(shared));
        // Reachable by everyone on the file system: only the peer check stands in the way.
        ::chmod(QFile::encodeName(shared).constData(), 0777);
        QSignalSpy received(&instance, &SingleInstance::messageReceived);
        LogCapture log;

        const QByteArray name = QFile::encodeName(shared);
        const pid_t child = ::fork();
        if (child == 0) {
            // Only plain system calls here: the child of a threaded process.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(3);
            }
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
                ::_exit(4);
            }
            const char message[] = "velnor://auth#access_token=a&refresh_token=r\n";
            [[maybe_unused]] const auto written = ::write(fd, message, sizeof(message) - 1);
            char reply[8] = {};
            const auto got = ::read(fd, reply, sizeof(reply));
            ::_exit(got > 0 ? 0 : 1);
        }
        QVERIFY(child > 0);
        int status = 0;
        QVERIFY(QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10000));
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 1); // connected, then cut off without an answer
        QCOMPARE(received.count(), 0);
        QVERIFY(log.contains(QStringLiteral("com.velnor.app.AppDelegate"),
                             QStringLiteral("Open request from another user refused")));
    }

    // The socket lives in the user's private runtime folder, or in a private folder of its own.
    void socketPathIsPrivate()
    {
        QTemporaryDir runtime;
        QTemporaryDir temp;
        ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray savedTemp = qgetenv("TMPDIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        QCOMPARE(SingleInstance::socketPath().value(), runtime.filePath(QStringLiteral("velnor.instance")));

        // A runtime folder others can enter is not used.
        ::chmod(QFile::encodeName(runtime.path()).constData(), 0755);
        const auto fallback = SingleInstance::socketPath();
        QVERIFY(fallback);
        QCOMPARE(QFileInfo(*fallback).path(), temp.filePath(QStringLiteral("velnor-%1").arg(::getuid())));
        struct stat info = {};
        QCOMPARE(::lstat(QFile::encodeName(QFileInfo(*fallback).path()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0700u);
        QCOMPARE(info.st_uid, ::getuid());
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        qputenv("TMPDIR", savedTemp);
    }

    // Without a private runtime folder, a fallback folder someone made beforehand is refused with a
    // reason, never used: another user could otherwise take the socket's place.
    void aFallbackFolderMadeBySomeoneElseIsRefused_data()
    {
        QTest::addColumn<QString>("made");
        QTest::newRow("open to others") << "0755";
        QTest::newRow("a link to a private folder") << "link";
        if (::getuid() == 0) {
            QTest::newRow("another user's") << "other-user";
        }
    }
    void aFallbackFolderMadeBySomeoneElseIsRefused()
    {
        QFETCH(QString, made);
        QTemporaryDir temp;
        const QString folder = temp.filePath(QStringLiteral("velnor-%1").arg(::getuid()));
        const QByteArray name = QFile::encodeName(folder);
        if (made == QLatin1String("link")) {
            const QString target = temp.filePath(QStringLiteral("elsewhere"));
            QCOMPARE(::mkdir(QFile::encodeName(target).constData(), 0700), 0);
            QCOMPARE(::symlink(QFile::encodeName(target).constData(), name.constData()), 0);
        } else {
            QCOMPARE(::mkdir(name.constData(), 0700), 0);
            if (made == QLatin1String("0755")) {
                QCOMPARE(::chmod(name.constData(), 0755), 0);
            } else {
                QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
            }
        }
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray savedTemp = qgetenv("TMPDIR");
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        const auto path = SingleInstance::socketPath();
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        qputenv("TMPDIR", savedTemp);

        QVERIFY(!path);
        QVERIFY2(path.error().contains(folder) &&
                     path.error().contains(QStringLiteral("not a private folder")),
                 qPrintable(path.error()));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
