// The desktop portals on a private session bus, answered by a stand-in that speaks the documented
// interfaces (requests answered by Response signals, sessions, Activated, ShortcutsChanged): binding the
// hotkey table, presses reaching the app only while their action can act, the desktop's triggers shown,
// refusals and silence, and screenshots handed over as files.
#include "AwaitTask.h"
#include "app/AppDelegate.h"
#include "app/HotkeyRoutes.h"
#include "config/HotkeyBindings.h"
#include "platform/linux/DesktopPortal.h"
#include "windows/HotkeyManager.h"

#include <QCoro/QCoroTask>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace velnor;
using namespace std::chrono_literals;

namespace {

// What the stand-in does with the next request.
enum class Answer { grant, decline, fail, silence };

} // namespace

Q_DECLARE_METATYPE(QList<Answer>)

namespace {

QString requestPathFor(const QDBusMessage& call, const QVariantMap& options)
{
    QString sender = call.service();
    sender.remove(0, 1);
    sender.replace(u'.', u'_');
    return portal::kPath + QStringLiteral("/request/") + sender + u'/' +
           options.value(QStringLiteral("handle_token")).toString();
}

class StandIn;

class ShortcutsAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)

public:
    explicit ShortcutsAdaptor(StandIn* parent);
    uint version() const { return 1; }

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap& options, const QDBusMessage& call);
    QDBusObjectPath BindShortcuts(const QDBusObjectPath& session, const velnor::portal::Shortcuts& shortcuts,
                                  const QString& parentWindow, const QVariantMap& options,
                                  const QDBusMessage& call);

Q_SIGNALS:
    void Activated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                   const QVariantMap& options);
    void ShortcutsChanged(const QDBusObjectPath& session, const velnor::portal::Shortcuts& shortcuts);

private:
    StandIn* m_standIn;
};

class ScreenshotAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
    Q_PROPERTY(uint version READ version)

public:
    explicit ScreenshotAdaptor(StandIn* parent);
    uint version() const { return 2; }

public Q_SLOTS:
    QDBusObjectPath Screenshot(const QString& parentWindow, const QVariantMap& options,
                               const QDBusMessage& call);

private:
    StandIn* m_standIn;
};

// A shortcuts session: closing it is noted.
class SessionObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")

public:
    SessionObject(QString path, QStringList* closed)
        : m_path(std::move(path))
        , m_closed(closed)
    {}

public Q_SLOTS:
    void Close() { m_closed->append(m_path); }

private:
    QString m_path;
    QStringList* m_closed;
};

// The portal service: one object with both interfaces, on a connection of its own that owns the name.
class StandIn : public QObject {
    Q_OBJECT

public:
    explicit StandIn(const QDBusConnection& bus)
        : m_bus(bus)
    {
        shortcuts = new ShortcutsAdaptor(this);
        screenshots = new ScreenshotAdaptor(this);
    }
    bool publish()
    {
        return m_bus.registerObject(portal::kPath, this, QDBusConnection::ExportAdaptors) &&
               m_bus.registerService(portal::kService);
    }

    // Answers a request on its own path once the call has returned, as a portal does.
    void respond(const QString& path, Answer answer, const QVariantMap& results)
    {
        if (answer == Answer::silence)
            return;
        QTimer::singleShot(0, this, [this, path, answer, results] {
            QDBusMessage signal =
                QDBusMessage::createSignal(path, portal::kRequest, QStringLiteral("Response"));
            signal << uint(answer == Answer::grant ? 0 : answer == Answer::decline ? 1 : 2) << results;
            m_bus.send(signal);
        });
    }

    QDBusConnection m_bus;
    ShortcutsAdaptor* shortcuts = nullptr;
    ScreenshotAdaptor* screenshots = nullptr;
    QList<Answer> answers; // for the next requests, in order; grant when empty
    QStringList sessions;
    QStringList closed;
    std::vector<std::unique_ptr<SessionObject>> sessionObjects;
    portal::Shortcuts boundRequest;
    QList<bool> screenshotInteractive;
    QString screenshotFile;

    Answer next() { return answers.isEmpty() ? Answer::grant : answers.takeFirst(); }
};

ShortcutsAdaptor::ShortcutsAdaptor(StandIn* parent)
    : QDBusAbstractAdaptor(parent)
    , m_standIn(parent)
{
    setAutoRelaySignals(false);
}

QDBusObjectPath ShortcutsAdaptor::CreateSession(const QVariantMap& options, const QDBusMessage& call)
{
    const QString session = portal::kPath + QStringLiteral("/session/x/") +
                            options.value(QStringLiteral("session_handle_token")).toString();
    m_standIn->sessions << session;
    // A session path is made afresh each time here (the token stays, as the app gives the same one).
    const QString unique = session + QString::number(m_standIn->sessions.size());
    m_standIn->sessions.last() = unique;
    m_standIn->sessionObjects.push_back(std::make_unique<SessionObject>(unique, &m_standIn->closed));
    m_standIn->m_bus.registerObject(unique, m_standIn->sessionObjects.back().get(),
                                    QDBusConnection::ExportAllSlots);
    const QString path = requestPathFor(call, options);
    m_standIn->respond(path, m_standIn->next(), {{QStringLiteral("session_handle"), unique}});
    return QDBusObjectPath(path);
}

QDBusObjectPath ShortcutsAdaptor::BindShortcuts(const QDBusObjectPath&, const portal::Shortcuts& shortcuts,
                                                const QString&, const QVariantMap& options,
                                                const QDBusMessage& call)
{
    m_standIn->boundRequest = shortcuts;
    // The desktop binds each with the trigger it was offered, in its own words.
    portal::Shortcuts bound;
    for (const portal::Shortcut& s : shortcuts) {
        QString trigger = s.options.value(QStringLiteral("preferred_trigger")).toString();
        trigger.replace(QStringLiteral("CTRL"), QStringLiteral("Ctrl"))
            .replace(QStringLiteral("SHIFT"), QStringLiteral("Shift"));
        trigger.replace(QStringLiteral("ALT"), QStringLiteral("Alt"));
        bound.append({s.id,
                      {{QStringLiteral("description"), s.description()},
                       {QStringLiteral("trigger_description"), trigger}}});
    }
    const QString path = requestPathFor(call, options);
    m_standIn->respond(path, m_standIn->next(), {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
    return QDBusObjectPath(path);
}

ScreenshotAdaptor::ScreenshotAdaptor(StandIn* parent)
    : QDBusAbstractAdaptor(parent)
    , m_standIn(parent)
{}

QDBusObjectPath ScreenshotAdaptor::Screenshot(const QString&, const QVariantMap& options,
                                              const QDBusMessage& call)
{
    m_standIn->screenshotInteractive << options.value(QStringLiteral("interactive")).toBool();
    const QString path = requestPathFor(call, options);
    m_standIn->respond(path, m_standIn->next(),
                       {{QStringLiteral("uri"), QUrl::fromLocalFile(m_standIn->screenshotFile).toString()}});
    return QDBusObjectPath(path);
}

} // namespace

class TestDesktopPortal : public QObject {
    Q_OBJECT

private:
    QProcess m_bus;
    QString m_address;
    std::unique_ptr<StandIn> m_standIn;
    QTemporaryDir m_dir;
    int m_connections = 0;

    QDBusConnection busConnection(const char* name)
    {
        return QDBusConnection::connectToBus(
            m_address, QStringLiteral("%1-%2").arg(QLatin1String(name)).arg(++m_connections));
    }

private Q_SLOTS:
    void initTestCase()
    {
        portal::registerTypes();
        // A session bus of the test's own, which starts no service by itself: nothing of a desktop's portal
        // can answer on it.
        QFile config(m_dir.filePath("bus.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        config.close();
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {"--config-file=" + config.fileName(), "--nofork", "--print-address=1"});
        QVERIFY2(m_bus.waitForStarted(), "dbus-daemon is missing");
        QVERIFY(QTest::qWaitFor([this] { return m_bus.canReadLine(); }, 10000));
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
    }
    void init()
    {
        m_standIn = std::make_unique<StandIn>(busConnection("portal"));
        QVERIFY(m_standIn->m_bus.isConnected());
        QVERIFY(m_standIn->publish());
    }
    void cleanup()
    {
        if (!m_standIn)
            return;
        // The stand-in's connection goes with it, and its name with the connection.
        const QString name = m_standIn->m_bus.name();
        m_standIn.reset();
        QDBusConnection::disconnectFromBus(name);
        QTRY_VERIFY(!busConnection("watcher").interface()->isServiceRegistered(portal::kService));
    }
    void cleanupTestCase()
    {
        m_bus.kill();
        m_bus.waitForFinished();
    }

    void versions()
    {
        const QDBusConnection bus = busConnection("client");
        QCOMPARE(test::awaitTask(portal::interfaceVersion(bus, portal::kGlobalShortcuts)), 1u);
        QCOMPARE(test::awaitTask(portal::interfaceVersion(bus, portal::kScreenshot)), 2u);
        QCOMPARE(
            test::awaitTask(portal::interfaceVersion(bus, QStringLiteral("org.freedesktop.portal.Nothing"))),
            0u);
        cleanup();
        // No portal at all. (The stand-in answers on this thread, so only its absence can be waited for.)
        QCOMPARE(portal::interfaceVersionNow(bus, portal::kGlobalShortcuts), 0u);
        init();
    }

    // The table is bound with the desktop; a press comes back as an activation and runs its action only
    // while it can act; the desktop's triggers are what the table shows, also after the user changed one.
    // What can act is bound with the desktop, in a new session whenever that changes (the last one closed,
    // so its keys go); a press comes back as an activation and runs its action; the desktop's triggers are
    // what the table shows, also after the user changed one.
    void theHotkeyTableThroughTheDesktop()
    {
        QTemporaryDir home;
        HotkeyBindings bindings(std::make_unique<QSettings>(home.filePath("h.ini"), QSettings::IniFormat));
        HotkeyManager manager;
        QList<HotkeyBindings::Action> ran;
        HotkeyRoutes routes(bindings, manager, [&](HotkeyBindings::Action a) { ran << a; });
        auto shortcuts = std::make_unique<portal::GlobalShortcuts>(busConnection("client"));
        QSignalSpy activated(shortcuts.get(), &portal::GlobalShortcuts::activated);
        routes.useDesktopShortcuts(std::move(shortcuts));
        QVERIFY(routes.usesDesktopShortcuts());
        QVERIFY(manager.actions().isEmpty()); // nothing grabbed
        auto boundIds = [&] {
            QStringList ids;
            for (const portal::Shortcut& s : m_standIn->boundRequest)
                ids << s.id;
            return ids.join(u' ');
        };

        // Signed out nothing is bound; signed in, show/hide; in a session the answers too; the workspace
        // showing, all of them.
        QVERIFY(m_standIn->sessions.isEmpty());
        routes.setScope({true, false, false});
        QTRY_COMPARE(boundIds(), "showHide");
        QTRY_COMPARE(bindings.keyCaps().value("showHide").toStringList(), (QStringList{"Ctrl", "⇧", "B"}));
        routes.setScope({true, true, false});
        QTRY_COMPARE(boundIds(), "screenshot solve showHide");
        QTRY_VERIFY(m_standIn->closed.contains(m_standIn->sessions.first()));
        routes.setScope({true, true, true});
        QTRY_COMPARE(m_standIn->boundRequest.size(), HotkeyBindings::table().size());
        const portal::Shortcut solve = m_standIn->boundRequest.at(1);
        QCOMPARE(solve.id, "solve");
        QCOMPARE(solve.description(), "AI Solve");
        QCOMPARE(solve.options.value("preferred_trigger").toString(), "CTRL+SHIFT+Return");
        QCOMPARE(m_standIn->boundRequest.at(3).options.value("preferred_trigger").toString(),
                 "CTRL+ALT+SHIFT+s");
        QTRY_COMPARE(bindings.chordTexts().value("toggleQA").toString(), "Ctrl Alt ⇧ 2");

        auto press = [&](const QString& id, const QString& session) {
            Q_EMIT m_standIn->shortcuts->Activated(QDBusObjectPath(session), id, 0, {});
        };
        const QString session = m_standIn->sessions.last();
        press("solve", session);
        press("solve", QStringLiteral("/another/session")); // not ours
        press("toggleQA", session);
        QTRY_COMPARE(activated.size(), 2);
        QTRY_COMPARE(ran, (QList<HotkeyBindings::Action>{HotkeyBindings::Action::solve,
                                                         HotkeyBindings::Action::toggleQA}));

        // The user gives Solve another trigger in the desktop's settings.
        Q_EMIT m_standIn->shortcuts->ShortcutsChanged(
            QDBusObjectPath(session),
            {{QStringLiteral("solve"), {{QStringLiteral("trigger_description"), QStringLiteral("Meta+S")}}},
             {QStringLiteral("screenshot"),
              {{QStringLiteral("trigger_description"), QStringLiteral("Druck")}}}});
        QTRY_COMPARE(bindings.keyCaps().value("solve").toStringList(), (QStringList{"Super", "S"}));
        QCOMPARE(bindings.keyCaps().value("screenshot").toStringList(),
                 QStringList{"Druck"}); // its own words

        // Rebinding is the desktop's: recording in Settings says so.
        bindings.startRecording("solve");
        QCOMPARE(bindings.recordingAction(), QString());
        QVERIFY(bindings.rows().at(1).toMap().value("note").toString().startsWith(
            "The desktop keeps this shortcut"));

        // Signed out again: the session is closed and nothing new is bound.
        const int sessions = int(m_standIn->sessions.size());
        routes.setScope({false, false, false});
        QTRY_VERIFY(m_standIn->closed.contains(session));
        QCOMPARE(m_standIn->sessions.size(), sessions);
        press("showHide", session);
        QTRY_COMPARE(activated.size(), 2); // a closed session's presses are not ours
    }

    // The bar says once what a Wayland session without the desktop's services takes away; elsewhere
    // nothing.
    void theBarsNoticeAboutThisDesktop()
    {
        using K = DesktopSessionKind;
        QVERIFY(!AppDelegate::desktopNoticeFor(desktopCapabilities(K::x11), K::x11));
        QVERIFY(!AppDelegate::desktopNoticeFor(desktopCapabilities(K::xwayland, {1, 2}), K::xwayland));
        const auto both = AppDelegate::desktopNoticeFor(desktopCapabilities(K::xwayland), K::xwayland);
        QVERIFY(both);
        QVERIFY(both->message.startsWith("Hotkeys: This desktop offers no shortcuts service"));
        QVERIFY(both->message.contains("Screenshots: This desktop offers no screenshot service"));
        const auto one = AppDelegate::desktopNoticeFor(desktopCapabilities(K::wayland, {0, 2}), K::wayland);
        QVERIFY(one && !one->message.contains("Screenshots:"));
    }

    void refusalsAndSilence_data()
    {
        QTest::addColumn<QList<Answer>>("answers");
        QTest::addColumn<QString>("error");
        QTest::newRow("no session") << QList<Answer>{Answer::fail}
                                    << "the desktop refused a shortcuts session";
        QTest::newRow("declined") << QList<Answer>{Answer::grant, Answer::decline}
                                  << "the shortcuts were declined";
        QTest::newRow("failed") << QList<Answer>{Answer::grant, Answer::fail}
                                << "the desktop could not bind the shortcuts";
        QTest::newRow("no answer") << QList<Answer>{Answer::grant, Answer::silence}
                                   << "the desktop did not answer";
    }
    void refusalsAndSilence()
    {
        QFETCH(QList<Answer>, answers);
        QFETCH(QString, error);
        m_standIn->answers = answers;
        portal::GlobalShortcuts shortcuts(busConnection("client"));
        shortcuts.setRequestTimeout(300ms);
        const auto bound = test::awaitTask(shortcuts.bind({{QStringLiteral("solve"), {}}}));
        QVERIFY(!bound);
        QCOMPARE(bound.error(), error);
    }

    void noPortalAtAll()
    {
        cleanup();
        portal::GlobalShortcuts shortcuts(busConnection("client"));
        const auto bound = test::awaitTask(shortcuts.bind({{QStringLiteral("solve"), {}}}));
        QVERIFY(!bound);
        QVERIFY2(bound.error().contains("org.freedesktop.portal.Desktop"), qPrintable(bound.error()));
        const auto shot = test::awaitTask(portal::takeScreenshot(busConnection("client"), 300ms));
        QVERIFY(!shot);
        init();
    }

    // Asked without the user first; when the desktop would rather ask, asked again interactively. The file
    // is read and deleted.
    void screenshots_data()
    {
        QTest::addColumn<QList<Answer>>("answers");
        QTest::addColumn<QList<bool>>("interactive");
        QTest::addColumn<QString>("error"); // empty: the picture comes
        QTest::newRow("at once") << QList<Answer>{Answer::grant} << QList<bool>{false} << "";
        QTest::newRow("after asking")
            << QList<Answer>{Answer::fail, Answer::grant} << QList<bool>{false, true} << "";
        QTest::newRow("cancelled") << QList<Answer>{Answer::decline} << QList<bool>{false}
                                   << "The screenshot was cancelled on the desktop";
        QTest::newRow("refused") << QList<Answer>{Answer::fail, Answer::fail} << QList<bool>{false, true}
                                 << "The desktop refused the screenshot";
        QTest::newRow("silent")
            << QList<Answer>{Answer::silence} << QList<bool>{false}
            << "The desktop's screenshot service did not answer: the desktop did not answer";
    }
    void screenshots()
    {
        QFETCH(QList<Answer>, answers);
        QFETCH(QList<bool>, interactive);
        QFETCH(QString, error);
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(QColor(0x12, 0x34, 0x56));
        m_standIn->screenshotFile = m_dir.filePath("Screenshot.png");
        QVERIFY(picture.save(m_standIn->screenshotFile));
        m_standIn->answers = answers;
        const auto shot = test::awaitTask(portal::takeScreenshot(busConnection("client"), 300ms));
        QCOMPARE(m_standIn->screenshotInteractive, interactive);
        if (!error.isEmpty()) {
            QVERIFY(!shot);
            QCOMPARE(shot.error(), error);
            return;
        }
        QVERIFY2(shot, shot ? "" : qPrintable(shot.error()));
        QImage got;
        QVERIFY(got.loadFromData(*shot, "PNG"));
        QCOMPARE(got.pixelColor(10, 10), QColor(0x12, 0x34, 0x56));
        QVERIFY(!QFile::exists(m_standIn->screenshotFile));
    }
};

QTEST_GUILESS_MAIN(TestDesktopPortal)
#include "tst_desktopportal.moc"
