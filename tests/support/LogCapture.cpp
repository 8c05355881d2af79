/*
 * Routes every Qt log message through one static handler while at least one capture is alive: the
 * first constructor installs it and keeps the handler it replaced, and the last destructor puts
 * that one back. The handler copies each message into every live capture under the registry mutex,
 * then calls the saved handler after releasing it. Each capture keeps its own lines under its own
 * mutex. A waitFor() in progress is woken by a queued quit of its event loop whenever a line is
 * recorded, and then rechecks its condition.
 */
#include "LogCapture.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

namespace velnor::test {
namespace {

// The live captures and the handler that was there before the first of them.
std::mutex g_registryMutex;
// Captures in order of construction; each destructor removes its own entry, so the list holds only
// live captures.
QList<LogCapture*> g_active;
QtMessageHandler g_original = nullptr;

} // namespace

LogCapture::LogCapture()
{
    std::lock_guard lock(g_registryMutex);
    if (g_active.isEmpty()) {
        // Only the first capture installs the handler, so g_original holds the handler from before
        // any capture rather than LogCapture::handler itself.
        g_original = qInstallMessageHandler(&LogCapture::handler);
    }
    g_active.append(this);
}

LogCapture::~LogCapture()
{
    std::lock_guard lock(g_registryMutex);
    g_active.removeOne(this);
    if (g_active.isEmpty()) {
        // After the last capture goes, a later capture starts over and saves the current handler
        // again.
        qInstallMessageHandler(g_original);
        g_original = nullptr;
    }
}

void LogCapture::record(const LogLine& line)
{
    std::lock_guard lock(m_mutex);
    m_lines.append(line);
    if (m_waiting) {
        // Queued, so the quit runs on the loop's own thread even when the line was logged on
        // another thread; record() runs with the registry mutex held, so the locks are taken
        // registry first, then capture.
        QMetaObject::invokeMethod(m_waiting, &QEventLoop::quit, Qt::QueuedConnection);
    }
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QtMessageHandler original = nullptr;
    {
        std::lock_guard lock(g_registryMutex);
        // Messages without a category are filed under "default".
        const LogLine line{QString::fromUtf8(context.category ? context.category : "default"), type, message};
        for (LogCapture* capture : std::as_const(g_active)) {
            capture->record(line);
        }
        original = g_original;
    }
    // The earlier handler runs after the registry mutex is released, so it never runs with that
    // lock held.
    if (original) {
        original(type, context, message);
    }
}

QList<LogLine> LogCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

QStringList LogCapture::messages(const QString& category) const
{
    QStringList out;
    // lines() returns a copy taken under the lock, so the filtering runs without holding the
    // mutex.
    for (const LogLine& line : lines()) {
        if (line.category == category) {
            out << line.message;
        }
    }
    return out;
}

QStringList LogCapture::messages(const QString& category, QtMsgType level) const
{
    QStringList out;
    for (const LogLine& line : lines()) {
        if (line.category == category && line.level == level) {
            out << line.message;
        }
    }
    return out;
}

bool LogCapture::contains(const QString& category, const QString& message) const
{
    // Matches the whole message exactly, while waitFor() only needs the text to appear inside one.
    return messages(category).contains(message);
}

bool LogCapture::waitFor(const QString& category, const QString& text, int timeoutMs) const
{
    const auto arrived = [&] {
        const QStringList lines = messages(category);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const QString& message) { return message.contains(text); });
    };
    // One deadline spans every round, so wakes caused by lines of other categories do not extend
    // the wait: with timeoutMs 100 and a wake at 30 ms, the timer restarts with about 70 ms left.
    QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto stopWaiting = [this] {
        std::lock_guard lock(m_mutex);
        m_waiting = nullptr;
    };
    while (true) {
        {
            std::lock_guard lock(m_mutex);
            m_waiting = &loop;
        }
        // From here on, every new line asks the loop to quit, even one that comes before exec().
        if (arrived()) {
            stopWaiting();
            return true;
        }
        if (deadline.hasExpired()) {
            stopWaiting();
            return false;
        }
        // The timer caps exec(); a queued quit from record() ends it sooner, and the next round
        // checks arrived() again.
        timeout.start(std::chrono::milliseconds(deadline.remainingTime()));
        loop.exec();
    }
}

void LogCapture::clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

} // namespace velnor::test
