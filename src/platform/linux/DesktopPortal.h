// The desktop portals (xdg-desktop-portal over D-Bus) a Wayland session offers in place of X11's key
// grabs and screen capture: GlobalShortcuts binds the app's hotkeys with the desktop and reports them
// pressed; Screenshot hands back a picture of the screen the desktop took. Every call is a request whose
// answer comes later as a Response signal on its own object; the calls here wait for it (with a time limit,
// as the user may be asked first). Main thread only.
#pragma once

#include "core/Expected.h"

#include <QCoro/QCoroTask>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <chrono>

namespace velnor::portal {

inline const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kGlobalShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
inline const QString kScreenshot = QStringLiteral("org.freedesktop.portal.Screenshot");
inline const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// One shortcut as the GlobalShortcuts portal carries it: (sa{sv}).
struct Shortcut {
    QString id;
    QVariantMap options; // "description", "preferred_trigger" when asked; "trigger_description" in answers

    QString description() const { return options.value(QStringLiteral("description")).toString(); }
    QString triggerDescription() const
    {
        return options.value(QStringLiteral("trigger_description")).toString();
    }
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};
using Shortcuts = QList<Shortcut>;

// Registers the D-Bus types above; once per process, before the first call.
void registerTypes();

// The object path a request with that token will have on this connection, so that its Response can be
// listened for before the call is made.
QString requestPath(const QDBusConnection& bus, const QString& token);

// A fresh token for a request or a session ("velnor_" and a number).
QString newToken();

// The version of a portal interface the desktop offers, 0 when it offers none (or there is no portal).
QCoro::Task<uint> interfaceVersion(QDBusConnection bus, QString interface);
// The same, waited for (at most the timeout; starting the portal service may take a moment): for the start.
uint interfaceVersionNow(const QDBusConnection& bus, const QString& interface,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

// Waits for the Response of the request at path: the response code (0 success, 1 cancelled by the user,
// 2 other) and the results; an error text when none came within the time limit.
struct Response {
    uint code = 2;
    QVariantMap results;
};

class GlobalShortcuts : public QObject {
    Q_OBJECT

public:
    explicit GlobalShortcuts(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~GlobalShortcuts() override;

    // How long a request may wait for its answer (the desktop may ask the user first).
    static constexpr std::chrono::milliseconds kRequestTimeout{60000};
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // Creates a session (once) and binds the shortcuts in it; the answer lists what the desktop bound, with
    // the trigger it shows for each. An error text when there is no portal, the user refused, or no answer
    // came.
    QCoro::Task<Expected<Shortcuts, QString>> bind(Shortcuts shortcuts);
    bool hasSession() const { return !m_session.isEmpty(); }
    // Closes the session: the desktop lets its keys go.
    void close();

Q_SIGNALS:
    void activated(const QString& id);
    // The user changed the triggers in the desktop's settings.
    void shortcutsChanged(const velnor::portal::Shortcuts& shortcuts);

private Q_SLOTS:
    void onActivated(const QDBusMessage& message);
    void onShortcutsChanged(const QDBusMessage& message);

private:
    QCoro::Task<Expected<QString, QString>> createSession(Shortcuts shortcuts);

    QDBusConnection m_bus;
    QString m_session;
    std::chrono::milliseconds m_timeout = kRequestTimeout;
};

// Asks the desktop for a picture of the screen: without asking the user first when it can, then (when the
// desktop would rather ask) interactively. The answer is the picture's file, read and deleted.
QCoro::Task<Expected<QByteArray, QString>>
takeScreenshot(QDBusConnection bus = QDBusConnection::sessionBus(),
               std::chrono::milliseconds timeout = GlobalShortcuts::kRequestTimeout);

} // namespace velnor::portal

Q_DECLARE_METATYPE(velnor::portal::Shortcut)
Q_DECLARE_METATYPE(velnor::portal::Shortcuts)

QDBusArgument& operator<<(QDBusArgument& argument, const velnor::portal::Shortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, velnor::portal::Shortcut& shortcut);
