/*
 * Talks to the desktop portal over D-Bus. Each request takes the same path: a token is made, the
 * Response path it implies is listened on before the call goes out, and request() then waits, up
 * to a time limit, for the Response. GlobalShortcuts keeps one session path, which decides which
 * Activated and ShortcutsChanged signals it passes on, and bind replaces that session each time.
 * takeScreenshot tries a silent capture before an interactive one, then reads and deletes the file
 * it is given. registerTypes must run before Shortcut values cross the bus; the GlobalShortcuts
 * constructor calls it.
 */
#include "platform/linux/DesktopPortal.h"

#include <QCoro/QCoroDBus>
#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFile>
#include <QUrl>
#include <array>
#include <atomic>
#include <optional>
#include <utility>

// Writes a Shortcut as the D-Bus struct (sa{sv}): the id first, then the options map.
QDBusArgument& operator<<(QDBusArgument& argument, const velnor::portal::Shortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.options;
    argument.endStructure();
    return argument;
}

// Reads the struct back in the same order that operator<< writes it; the two orders must match.
const QDBusArgument& operator>>(const QDBusArgument& argument, velnor::portal::Shortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.options;
    argument.endStructure();
    return argument;
}

namespace velnor::portal {

namespace {

// Listens for the Response of one request, from before the call until it is gone.
class ResponseWaiter : public QObject {
    Q_OBJECT

public:
    // Listening starts in the constructor, before the call is sent, so a Response that arrives
    // quickly is still caught.
    ResponseWaiter(QDBusConnection bus, const QString& path)
        : m_bus(std::move(bus))
    {
        listen(path);
    }
    // Undoes every connect that listen made, one for each path in m_paths.
    ~ResponseWaiter() override
    {
        for (const QString& path : std::as_const(m_paths))
            m_bus.disconnect(kService, path, kRequest, QStringLiteral("Response"), this,
                             SLOT(onResponse(uint, QVariantMap)));
    }

    void listen(const QString& path)
    {
        // Empty or repeated paths are skipped, so when the reply's path equals the predicted one
        // it is connected only once.
        if (path.isEmpty() || m_paths.contains(path))
            return;
        m_paths.append(path);
        m_bus.connect(kService, path, kRequest, QStringLiteral("Response"), this,
                      SLOT(onResponse(uint, QVariantMap)));
    }

    std::optional<Response> response;

Q_SIGNALS:
    void answered();

public Q_SLOTS:
    // A later Response overwrites an earlier one. answered wakes request() only if it is already
    // waiting on that signal.
    void onResponse(uint code, const QVariantMap& results)
    {
        response = Response{code, results};
        Q_EMIT answered();
    }

private:
    QDBusConnection m_bus;
    QStringList m_paths;
};

// Makes the call (its options carry handle_token) and waits for its Response.
QCoro::Task<Expected<Response, QString>> request(QDBusConnection bus, QDBusMessage message, QString token,
                                                 std::chrono::milliseconds timeout)
{
    // The waiter lives in this coroutine's frame, so it keeps listening across both awaits below.
    ResponseWaiter waiter(bus, requestPath(bus, token));
    // The same time limit applies to the call's own reply, passed as an int of milliseconds; with
    // the default limit that is 60000.
    const QDBusMessage reply = co_await bus.asyncCall(message, int(timeout.count()));
    // An error reply yields its message, or its error name when the message is empty.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        co_return unexpected(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
    }
    // A portal that does not follow the token answers on a path of its own.
    waiter.listen(reply.arguments().value(0).value<QDBusObjectPath>().path());
    // The Response may already have come during the call's await; the code waits for answered only
    // when it has not.
    if (!waiter.response) {
        // qCoro with a timeout resumes either on answered or when the time runs out. Its result is
        // ignored, because waiter.response shows which of the two happened.
        [[maybe_unused]] const auto answered = co_await qCoro(&waiter, &ResponseWaiter::answered, timeout);
    }
    // If the response is still empty here, the time limit passed without an answer.
    if (!waiter.response) {
        co_return unexpected(QStringLiteral("the desktop did not answer"));
    }
    // Any response code is handed back as it came; each caller decides what the code means.
    co_return *waiter.response;
}

// Every portal method is called on the one desktop object at kPath of kService.
QDBusMessage portalCall(const QString& interface, const QString& method)
{
    return QDBusMessage::createMethodCall(kService, kPath, interface, method);
}

// The shortcuts may arrive still marshalled as a QDBusArgument or already converted to Shortcuts,
// and both forms are read. Anything else gives an empty list.
Shortcuts shortcutsIn(const QVariant& value)
{
    Shortcuts shortcuts;
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> shortcuts;
    else if (value.canConvert<Shortcuts>())
        shortcuts = value.value<Shortcuts>();
    return shortcuts;
}

} // namespace

void registerTypes()
{
    // A function-local static runs the registration once per process, however many GlobalShortcuts
    // are built.
    static const bool registered = [] {
        qDBusRegisterMetaType<Shortcut>();
        qDBusRegisterMetaType<Shortcuts>();
        return true;
    }();
    (void)registered;
}

// Builds the path the portal gives a request: the connection's unique name without its leading
// colon and with dots turned into underscores, then the token. For example, ":1.42" with token
// "velnor_3" gives kPath + "/request/1_42/velnor_3".
QString requestPath(const QDBusConnection& bus, const QString& token)
{
    QString sender = bus.baseService();
    sender.remove(0, sender.startsWith(u':') ? 1 : 0);
    sender.replace(u'.', u'_');
    return kPath + QStringLiteral("/request/") + sender + u'/' + token;
}

QString newToken()
{
    // The counter is atomic and increments before use, so the first token is "velnor_1" and later
    // calls give different numbers.
    static std::atomic<int> next{0};
    return QStringLiteral("velnor_%1").arg(++next);
}

QCoro::Task<uint> interfaceVersion(QDBusConnection bus, QString interface)
{
    // Reads the interface's "version" property through the standard Properties.Get method on the
    // portal object.
    QDBusMessage message = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << interface << QStringLiteral("version");
    const QDBusMessage reply = co_await bus.asyncCall(message, 5000);
    // An error or an empty reply, such as when no portal is running or it lacks the interface,
    // counts as version 0.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        co_return 0u;
    }
    // The property comes wrapped in a D-Bus variant, which is unwrapped before being converted to
    // uint.
    co_return reply.arguments().first().value<QDBusVariant>().variant().toUInt();
}

uint interfaceVersionNow(const QDBusConnection& bus, const QString& interface,
                         std::chrono::milliseconds timeout)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << interface << QStringLiteral("version");
    // A blocking call: the thread waits up to the timeout, 3000 ms by default, with no event loop
    // needed.
    const QDBusMessage reply = bus.call(message, QDBus::Block, int(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return 0;
    }
    return reply.arguments().first().value<QDBusVariant>().variant().toUInt();
}

GlobalShortcuts::GlobalShortcuts(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    registerTypes();
    // Subscribes to all Activated and ShortcutsChanged signals of the portal object; the slots
    // then drop any that belong to another session.
    m_bus.connect(kService, kPath, kGlobalShortcuts, QStringLiteral("Activated"), this,
                  SLOT(onActivated(QDBusMessage)));
    m_bus.connect(kService, kPath, kGlobalShortcuts, QStringLiteral("ShortcutsChanged"), this,
                  SLOT(onShortcutsChanged(QDBusMessage)));
}

GlobalShortcuts::~GlobalShortcuts()
{
    // Closing in the destructor lets the desktop release the keys of a session that is still live.
    close();
}

QCoro::Task<Expected<QString, QString>> GlobalShortcuts::createSession(Shortcuts shortcuts)
{
    const QString token = newToken();
    QDBusMessage message = portalCall(kGlobalShortcuts, QStringLiteral("CreateSession"));
    // KDE Plasma 5.27 binds the shortcuts it is given here (and BindShortcuts only lists them); the
    // interface as written binds them in BindShortcuts. Both are given them.
    message << QVariantMap{{QStringLiteral("handle_token"), token},
                           // The same every time: the desktop files the shortcuts under it, so a new
                           // session replaces the last one's rather than adding another set.
                           {QStringLiteral("session_handle_token"), QStringLiteral("velnor_shortcuts")},
                           {QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts)}};
    // request() waits for the Response on the path that this handle_token predicts.
    const Expected<Response, QString> response = co_await request(m_bus, message, token, m_timeout);
    if (!response) {
        co_return unexpected(response.error());
    }
    // Any non-zero code, whether cancelled or another failure, counts as a refusal here.
    if (response->code != 0) {
        co_return unexpected(QStringLiteral("the desktop refused a shortcuts session"));
    }
    const QVariant handle = response->results.value(QStringLiteral("session_handle"));
    // The session handle may come as an object path or as a plain string; both are accepted.
    const QString session =
        handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
    if (session.isEmpty()) {
        co_return unexpected(QStringLiteral("the desktop named no shortcuts session"));
    }
    co_return session;
}

void GlobalShortcuts::close()
{
    // Without a session there is nothing to close. The Close call is sent without waiting for its
    // reply, so the destructor can call this.
    if (m_session.isEmpty())
        return;
    m_bus.asyncCall(QDBusMessage::createMethodCall(
        kService, m_session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close")));
    m_session.clear();
}

QCoro::Task<Expected<Shortcuts, QString>> GlobalShortcuts::bind(Shortcuts shortcuts)
{
    // A session binds once: other shortcuts go to a new session, and closing the old one lets its keys go.
    // The new one has the same name, so the old one is gone before it is asked for.
    if (!m_session.isEmpty()) {
        // m_session is cleared before the await, so while the old session closes, hasSession is
        // false and the slots drop signals that name the old path.
        const QString old = std::exchange(m_session, QString());
        // Unlike close(), this Close is awaited, so the old session is gone before a new one
        // reuses the same session token.
        const QDBusMessage closed = co_await m_bus.asyncCall(QDBusMessage::createMethodCall(
            kService, old, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close")));
        (void)closed;
    }
    // If this fails, m_session stays empty and no session is held.
    const Expected<QString, QString> session = co_await createSession(shortcuts);
    if (!session) {
        co_return unexpected(session.error());
    }
    m_session = *session;

    const QString token = newToken();
    QDBusMessage message = portalCall(kGlobalShortcuts, QStringLiteral("BindShortcuts"));
    // BindShortcuts takes the session path, the shortcuts, an empty parent-window string, and
    // options carrying this request's own token.
    message << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariant::fromValue(shortcuts) << QString()
            << QVariantMap{{QStringLiteral("handle_token"), token}};
    const Expected<Response, QString> response = co_await request(m_bus, message, token, m_timeout);
    if (!response) {
        co_return unexpected(response.error());
    }
    // Code 1 means the user declined. Code 2 and any other non-zero code mean the desktop failed.
    if (response->code == 1) {
        co_return unexpected(QStringLiteral("the shortcuts were declined"));
    }
    if (response->code != 0) {
        co_return unexpected(QStringLiteral("the desktop could not bind the shortcuts"));
    }
    // The list reflects what the desktop bound, with its triggers, and can differ from what was
    // asked.
    co_return shortcutsIn(response->results.value(QStringLiteral("shortcuts")));
}

void GlobalShortcuts::onActivated(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    // The first argument names the session and the second is the shortcut id. Activations for any
    // other session, including the old one during a rebind, are ignored.
    if (arguments.size() >= 2 && arguments[0].value<QDBusObjectPath>().path() == m_session)
        Q_EMIT activated(arguments[1].toString());
}

void GlobalShortcuts::onShortcutsChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    // Changes to another session, or messages with fewer than two arguments, are dropped.
    if (arguments.size() < 2 || arguments[0].value<QDBusObjectPath>().path() != m_session)
        return;
    Q_EMIT shortcutsChanged(shortcutsIn(arguments[1]));
}

QCoro::Task<Expected<QByteArray, QString>> takeScreenshot(QDBusConnection bus,
                                                          std::chrono::milliseconds timeout)
{
    // Without asking first, then (when the desktop would rather ask) interactively. The modes are a local:
    // a braced list's temporary array does not survive the suspensions of this coroutine with GCC 12.
    const std::array<bool, 2> modes{false, true};
    // The first pass asks silently. A code other than 0 or 1 moves on to the interactive pass, and
    // only when both passes end that way does the loop fall through.
    for (const bool interactive : modes) {
        const QString token = newToken();
        QDBusMessage message = portalCall(kScreenshot, QStringLiteral("Screenshot"));
        // The first argument is the parent-window handle, left empty.
        message << QString()
                << QVariantMap{{QStringLiteral("handle_token"), token},
                               {QStringLiteral("interactive"), interactive},
                               {QStringLiteral("modal"), false}};
        const Expected<Response, QString> response = co_await request(bus, message, token, timeout);
        if (!response) {
            co_return unexpected(
                QStringLiteral("The desktop's screenshot service did not answer: %1").arg(response.error()));
        }
        // Code 1 ends both passes at once: a user cancellation is not retried.
        if (response->code == 1) {
            co_return unexpected(QStringLiteral("The screenshot was cancelled on the desktop"));
        }
        if (response->code != 0) {
            continue; // the desktop would rather ask the user: once more, interactively
        }
        // Only a file URI can be read here; any other scheme is refused.
        const QUrl uri(response->results.value(QStringLiteral("uri")).toString());
        if (!uri.isLocalFile()) {
            co_return unexpected(QStringLiteral("The desktop's screenshot is not a local file"));
        }
        QFile file(uri.toLocalFile());
        if (!file.open(QIODevice::ReadOnly)) {
            co_return unexpected(
                QStringLiteral("The desktop's screenshot could not be read: %1").arg(file.errorString()));
        }
        const QByteArray bytes = file.readAll();
        file.close();
        // The file is deleted after reading; the result of remove is not checked, so the bytes are
        // returned even if deletion fails.
        file.remove();
        co_return bytes;
    }
    // Reached only when both passes got a code other than 0 or 1.
    co_return unexpected(QStringLiteral("The desktop refused the screenshot"));
}

} // namespace velnor::portal

#include "DesktopPortal.moc"
