#include "core/LogSink.h"

#include <QDateTime>
#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

namespace velnor::log {
namespace {

std::atomic<bool> g_installed{false};
std::atomic<bool> g_toJournal{false};
std::atomic<bool> g_toStderr{true};
std::mutex g_stderrMutex;

int journalPriority(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 7;
    case QtInfoMsg:
        return 6;
    case QtWarningMsg:
        return 4;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 2;
    }
    return 6;
}

char levelLetter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 'D';
    case QtInfoMsg:
        return 'I';
    case QtWarningMsg:
        return 'W';
    case QtCriticalMsg:
        return 'E';
    case QtFatalMsg:
        return 'F';
    }
    return '?';
}

bool journalAvailable()
{
    return ::access("/run/systemd/journal/socket", W_OK) == 0;
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const char* qtCategory = context.category ? context.category : "default";
    const QByteArray text = message.toUtf8();
    if (g_toJournal.load(std::memory_order_relaxed)) {
        const CategoryName name = splitCategory(qtCategory);
        sd_journal_send("MESSAGE=%s", text.constData(), "PRIORITY=%d", journalPriority(type),
                        "SYSLOG_IDENTIFIER=velnor", "SUBSYSTEM=%s", name.subsystem.toUtf8().constData(),
                        "CATEGORY=%s", name.category.toUtf8().constData(), nullptr);
    }
    if (g_toStderr.load(std::memory_order_relaxed)) {
        const QByteArray stamp = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")).toUtf8();
        std::lock_guard lock(g_stderrMutex);
        std::fprintf(stderr, "%s %c %s: %s\n", stamp.constData(), levelLetter(type), qtCategory,
                     text.constData());
        std::fflush(stderr);
    }
    if (type == QtFatalMsg) {
        std::abort();
    }
}

} // namespace

CategoryName splitCategory(const char* qtCategory)
{
    const QString full = QString::fromUtf8(qtCategory);
    const qsizetype dot = full.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        return {QString(), full};
    }
    return {full.left(dot), full.mid(dot + 1)};
}

void installSink(SinkMode mode)
{
    g_toJournal = mode != SinkMode::Stderr;
    g_toStderr = mode != SinkMode::Journal;
    g_installed = true;
    qInstallMessageHandler(handler);
}

void installSink()
{
    if (!journalAvailable()) {
        installSink(SinkMode::Stderr);
    } else if (::isatty(STDERR_FILENO)) {
        installSink(SinkMode::JournalAndStderr);
    } else {
        installSink(SinkMode::Journal);
    }
}

bool sinkWritesToStderr()
{
    // Qt's default handler writes to stderr.
    return !g_installed || g_toStderr;
}

} // namespace velnor::log
