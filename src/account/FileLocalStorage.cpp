/*
 * Keeps byte values as one file per key in a private folder under the home directory, with an
 * in-memory map in front of the files. The constructor creates the folder. store writes a
 * temporary file, syncs it, renames it over the target and only then updates the map. retrieve
 * answers from the map, or else reads the file once and records the bytes, or the file's absence.
 * remove unlinks the file and records its absence. Each public operation holds m_lock for all of
 * its work.
 */
#include "account/FileLocalStorage.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velnor {
namespace {

// The error number is passed in because later calls can overwrite errno before the message is
// built.
QString errnoText(const QString& what, const QString& path, int error)
{
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error)));
}

// mkdir -p where every folder this creates is 0700 (mkdir's mode is masked by the umask, so the
// mode is set again explicitly).
void makePrivatePath(const QString& path)
{
    // A leading "/" gives an empty first part, so current starts as "/". For
    // "/home/u/.velnor/auth", mkdir is tried on "/home", "/home/u" and so on; folders that already
    // exist fail with EEXIST and are left as they are.
    const QString clean = QDir::cleanPath(path);
    const QStringList parts = clean.split(QLatin1Char('/'));
    QString current;
    for (const QString& part : parts) {
        if (part.isEmpty()) {
            current += QLatin1Char('/');
            continue;
        }
        current += part;
        const QByteArray native = QFile::encodeName(current);
        // Only a folder this call just created is chmodded, so existing parents keep their modes.
        if (::mkdir(native.constData(), 0700) == 0) {
            ::chmod(native.constData(), 0700);
        }
        current += QLatin1Char('/');
    }
}

// Writes all of data to fd, going on after short writes and interruptions.
bool writeAll(int fd, const QByteArray& data)
{
    const char* cursor = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        // A short write moves the cursor by the bytes written and loops; EINTR retries the same
        // write.
        const ssize_t written = ::write(fd, cursor, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        cursor += written;
        left -= written;
    }
    return true;
}

} // namespace

FileLocalStorage::FileLocalStorage()
    : m_directory(QDir::homePath() + QStringLiteral("/.velnor/auth"))
{
    // After the path exists, the leaf folder itself is set to 0700 even if it already existed.
    // Both results are ignored, so a failure only shows up when a later store fails.
    makePrivatePath(m_directory);
    ::chmod(QFile::encodeName(m_directory).constData(), 0700);
}

QString FileLocalStorage::fileName(const QString& key)
{
    // For example, "a:b/c" becomes "a_b_c".
    QString name = key;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QLatin1Char(':'), QLatin1Char('_'));
    return name;
}

QString FileLocalStorage::filePath(const QString& key) const
{
    return m_directory + QLatin1Char('/') + fileName(key);
}

Expected<void, QString> FileLocalStorage::store(const QString& key, const QByteArray& value)
{
    std::lock_guard lock(m_lock);
    const QString target = filePath(key);
    const QByteArray nativeTarget = QFile::encodeName(target);

    // The bytes go to a temporary file that is created 0600 (never readable by others, not even
    // while it is being written) and then renamed over the target, so a reader sees the old file
    // or the new one, never half of one.
    QByteArray temporary = nativeTarget + ".XXXXXX";
    // mkstemp fills in the "XXXXXX" part in place, so temporary then names the real file that is
    // renamed or unlinked below.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return unexpected(errnoText(QStringLiteral("Could not create a file beside"), target, errno));
    }
    // The first errno is kept. A close failure counts only if nothing failed before it, and rename
    // is tried only when every earlier step worked.
    int error = 0;
    if (::fchmod(fd, 0600) != 0 || !writeAll(fd, value) || ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.constData(), nativeTarget.constData()) != 0) {
        error = errno;
    }
    // On any failure the temporary file is unlinked, and both the target and the map stay as they
    // were.
    if (error != 0) {
        ::unlink(temporary.constData());
        return unexpected(errnoText(QStringLiteral("Could not write"), target, error));
    }
    // The map changes only after the rename succeeded, so the kept value is never ahead of the
    // file.
    m_values.insert(fileName(key), value);
    // The map already holds the new value here, so a chmod failure is reported even though the
    // write itself succeeded.
    if (::chmod(nativeTarget.constData(), 0600) != 0) {
        return unexpected(errnoText(QStringLiteral("Could not set the permissions of"), target, errno));
    }
    return {};
}

Expected<std::optional<QByteArray>, QString> FileLocalStorage::retrieve(const QString& key)
{
    std::lock_guard lock(m_lock);
    const QString name = fileName(key);
    // A hit, including a recorded absence, returns without touching the disk.
    if (const auto known = m_values.constFind(name); known != m_values.constEnd()) {
        return *known;
    }
    QFile file(filePath(key));
    if (!file.exists()) {
        // The absence is recorded, so a file that appears later is not seen by this instance.
        m_values.insert(name, std::nullopt);
        return std::optional<QByteArray>();
    }
    // Read failures are not recorded, so the next call tries the file again.
    if (!file.open(QIODevice::ReadOnly)) {
        return unexpected(QStringLiteral("Could not read %1: %2").arg(file.fileName(), file.errorString()));
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return unexpected(QStringLiteral("Could not read %1: %2").arg(file.fileName(), file.errorString()));
    }
    m_values.insert(name, bytes);
    return std::optional<QByteArray>(std::move(bytes));
}

Expected<void, QString> FileLocalStorage::remove(const QString& key)
{
    std::lock_guard lock(m_lock);
    const QString path = filePath(key);
    const QByteArray native = QFile::encodeName(path);
    // ENOENT counts as success, so removing a key that has no file is not an error.
    if (::unlink(native.constData()) != 0 && errno != ENOENT) {
        return unexpected(errnoText(QStringLiteral("Could not delete"), path, errno));
    }
    m_values.insert(fileName(key), std::nullopt);
    return {};
}

} // namespace velnor
