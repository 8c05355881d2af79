/*
 * Keeps one running instance per user over a local socket. socketPath picks a private folder for
 * the socket. listen detects a live instance or replaces a stale socket. handOver is the client
 * side: it sends one UTF-8 line and waits for "ok". On the server side, accept refuses peers of
 * other users and arms a read deadline, and read answers "ok" to a complete line before emitting
 * it as messageReceived.
 */
#include "app/SingleInstance.h"

#include "core/LogCategories.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velnor {
namespace {

const QString kSocketName = QStringLiteral("velnor.instance");
constexpr int kReadTimeoutMs = 3000;

// A folder that exists, is no link, belongs to this user and is closed to everyone else.
bool isPrivateFolder(const QString& path)
{
    struct stat info = {};
    // lstat does not follow a symlink, so a link reads as not being a directory. An empty path
    // fails at once.
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    // The 077 mask is the group and other permission bits, all of which must be clear.
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

bool isSameUser(qintptr descriptor)
{
    struct ucred peer = {};
    socklen_t length = sizeof(peer);
    // SO_PEERCRED gives the connecting process's credentials; if they cannot be read, the peer is
    // treated as another user.
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        return false;
    }
    return peer.uid == ::getuid();
}

} // namespace

Expected<QString, QString> SingleInstance::socketPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (isPrivateFolder(runtime)) {
        return QDir(runtime).filePath(kSocketName);
    }
    // Made only when absent: a folder someone else made under this name beforehand (another user, a
    // link, one others can enter) is refused, never used or taken over.
    const QString folder = QDir::temp().filePath(QStringLiteral("velnor-%1").arg(::getuid()));
    const QByteArray name = QFile::encodeName(folder);
    // EEXIST is accepted here because the existing entry is vetted on the next step.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        return unexpected(QStringLiteral("Cannot make the folder %1 for the instance socket: %2")
                              .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (!isPrivateFolder(folder)) {
        return unexpected(QStringLiteral("%1 is not a private folder of this user (it is a link, belongs to "
                                         "another user or others can enter it), so the instance socket "
                                         "cannot be placed safely. Remove it, or run velnor in a desktop "
                                         "session that sets XDG_RUNTIME_DIR.")
                              .arg(folder));
    }
    return QDir(folder).filePath(kSocketName);
}

SingleInstance::HandOver SingleInstance::handOver(const QString& path, const QString& message, int timeoutMs)
{
    if (path.isEmpty()) {
        return HandOver::nobodyListening;
    }
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) {
        return HandOver::nobodyListening;
    }
    socket.write(message.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return HandOver::unanswered;
    }
    // A reply may arrive in pieces, so reading continues until a full line is buffered; each wait
    // gets the full timeout.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            return HandOver::unanswered;
        }
    }
    return socket.readLine().trimmed() == "ok" ? HandOver::taken : HandOver::unanswered;
}

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listen(const QString& path)
{
    if (path.isEmpty()) {
        m_error = QStringLiteral("no private folder for the instance socket");
        return false;
    }
    // A running instance answers; a socket that refuses was left by one that died (a crash, kill -9)
    // and is replaced.
    QLocalSocket probe;
    probe.connectToServer(path);
    // A connection within a second means a live listener; refusal means the socket file is stale.
    if (probe.waitForConnected(1000)) {
        m_error = QStringLiteral("another instance is running");
        return false;
    }
    QLocalServer::removeServer(path);
    // Restricts the socket to this user, in addition to the private folder.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (m_server.listen(path)) {
        return true;
    }
    m_error = m_server.errorString();
    return false;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!isSameUser(socket->socketDescriptor())) {
            qCCritical(lcAppDelegate, "Open request from another user refused");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A peer that never finishes its message is not waited for.
        QTimer::singleShot(kReadTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        read(socket);
    }
}

void SingleInstance::read(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        // No newline has arrived yet: the peer is aborted once the buffer grows beyond the limit,
        // otherwise the read waits for more data.
        if (socket->bytesAvailable() > kMaxMessageBytes) {
            qCCritical(lcAppDelegate, "Open request dropped: longer than %lld bytes",
                       static_cast<long long>(kMaxMessageBytes));
            socket->abort();
        }
        return;
    }
    // readLine's limit counts a terminator, so at most 16 KiB of message plus its newline is read.
    const QByteArray line = socket->readLine(kMaxMessageBytes + 2);
    // A line cut off by the limit has no newline and is rejected.
    if (!line.endsWith('\n')) {
        socket->abort();
        return;
    }
    socket->write("ok\n");
    socket->flush();
    socket->disconnectFromServer();
    // The newline is dropped, and the message is emitted only after the peer has its answer.
    Q_EMIT messageReceived(QString::fromUtf8(line.chopped(1)));
}

} // namespace velnor
