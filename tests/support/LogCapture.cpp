#include "LogCapture.h"

#include <QDeadlineTimer>
#include <QTest>
#include <atomic>

namespace velnor::test {
namespace {
std::atomic<LogCapture*> g_active{nullptr};
}

LogCapture::LogCapture()
{
    g_active = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    g_active = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogCapture* self = g_active.load();
    if (!self) {
        return;
    }
    {
        std::lock_guard lock(self->m_mutex);
        self->m_lines.append(
            {QString::fromUtf8(context.category ? context.category : "default"), type, message});
    }
    if (self->m_previous) {
        self->m_previous(type, context, message);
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
    return messages(category).contains(message);
}

bool LogCapture::waitFor(const QString& category, const QString& text, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        for (const QString& message : messages(category)) {
            if (message.contains(text)) {
                return true;
            }
        }
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(10);
    }
}

void LogCapture::clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

} // namespace velnor::test
