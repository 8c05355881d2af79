// Captures log lines while alive, for asserting on the lines a behaviour must write.
// Thread-safe: lines may come from any thread. Several captures may be alive at once (each sees
// every line); lines are also passed on to the handler that was installed before the first
// capture, so a failing test still shows its log.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <mutex>

class QEventLoop;

namespace velnor::test {

struct LogLine {
    QString category; // "com.velnor.stt.STTConfig"
    QtMsgType level;
    QString message;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<LogLine> lines() const;
    // Messages of one category (full name), optionally of one level only.
    QStringList messages(const QString& category) const;
    QStringList messages(const QString& category, QtMsgType level) const;
    bool contains(const QString& category, const QString& message) const;
    // Waits (spinning the event loop) until a line of category containing text arrives.
    bool waitFor(const QString& category, const QString& text, int timeoutMs = 5000) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    void record(const LogLine& line);

    mutable std::mutex m_mutex;
    QList<LogLine> m_lines;
    // The loop of a waitFor() in progress, woken by every line that arrives.
    mutable QEventLoop* m_waiting = nullptr;
};

} // namespace velnor::test
