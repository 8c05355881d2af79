/*
 * A Qt message handler sends each line to the systemd journal, to stderr, or to both, as atomic
 * flags set by installSink direct. One stderr threshold rank also decides whether debug lines
 * reach the journal. The no-argument installSink reads the level from VELNOR_LOG, then picks the
 * mode from whether the journal socket is writable and whether stderr is a terminal. A fatal
 * message aborts after it is written.
 */
#include "core/LogSink.h"

#include <QDateTime>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

namespace velnor::log {
namespace {

// Stays false under Qt's default handler, which sinkWritesToStderr counts as writing to stderr.
std::atomic<bool> g_installed{false};
std::atomic<bool> g_toJournal{false};
std::atomic<bool> g_toStderr{true};
// Severity rank of the lowest level on stderr: 0 debug, 1 info, 2 warning, 3 critical, 4 fatal.
std::atomic<int> g_stderrRank{2};
// Serialises stderr writes so that lines from different threads do not interleave.
std::mutex g_stderrMutex;

// Syslog priorities: debug 7, info 6, warning 4, critical 3 (err), fatal 2 (crit); an unknown type
// is logged as info.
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

// Critical messages are shown with 'E', matching the "error" name that parseLevel accepts.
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

// Any unlisted type ranks as info.
int rank(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 0;
    case QtInfoMsg:
        return 1;
    case QtWarningMsg:
        return 2;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 4;
    }
    return 1;
}

// The journal is used only when its socket is writable by this process.
bool journalAvailable()
{
    return ::access("/run/systemd/journal/socket", W_OK) == 0;
}

// Can run on any thread; it reads only the atomics and takes the mutex just around the stderr
// write.
void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // A null category is logged as "default", which splitCategory turns into an empty subsystem.
    const char* qtCategory = context.category ? context.category : "default";
    const QByteArray text = message.toUtf8();
    // Debug lines carry what the user said and was answered (transcript lines, answers, question
    // titles): the journal keeps them only when debug output was asked for.
    if (g_toJournal.load(std::memory_order_relaxed) &&
        rank(type) >= std::min(g_stderrRank.load(std::memory_order_relaxed), rank(QtInfoMsg))) {
        const CategoryName name = splitCategory(qtCategory);
        sd_journal_send("MESSAGE=%s", text.constData(), "PRIORITY=%d", journalPriority(type),
                        "SYSLOG_IDENTIFIER=velnor", "SUBSYSTEM=%s", name.subsystem.toUtf8().constData(),
                        "CATEGORY=%s", name.category.toUtf8().constData(), nullptr);
    }
    if (g_toStderr.load(std::memory_order_relaxed) &&
        rank(type) >= g_stderrRank.load(std::memory_order_relaxed)) {
        // The local-time stamp is built before taking the lock, to keep the locked section short.
        const QByteArray stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")).toUtf8();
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

// Splits at the last dot: "a.b.C" gives ("a.b", "C"); with no dot the subsystem is empty and the
// whole text is the category.
CategoryName splitCategory(const char* qtCategory)
{
    const QString full = QString::fromUtf8(qtCategory);
    const qsizetype dot = full.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        return {QString(), full};
    }
    return {full.left(dot), full.mid(dot + 1)};
}

// Journal mode drops stderr and Stderr mode drops the journal. The flags are set before the
// handler is installed, so the first message sees them.
void installSink(SinkMode mode)
{
    g_toJournal = mode != SinkMode::Stderr;
    g_toStderr = mode != SinkMode::Journal;
    g_installed = true;
    qInstallMessageHandler(handler);
}

void setStderrLevel(QtMsgType level)
{
    g_stderrRank = rank(level);
}

// Mirrors the min() in handler: debug only when the stderr rank is 0.
QtMsgType journalLevel()
{
    return g_stderrRank.load() == 0 ? QtDebugMsg : QtInfoMsg;
}

QtMsgType stderrLevel()
{
    // A rank of 4 or any other value maps to fatal.
    switch (g_stderrRank.load()) {
    case 0:
        return QtDebugMsg;
    case 1:
        return QtInfoMsg;
    case 2:
        return QtWarningMsg;
    case 3:
        return QtCriticalMsg;
    default:
        return QtFatalMsg;
    }
}

// "fatal" and the empty text are not accepted, so they give nullopt.
std::optional<QtMsgType> parseLevel(const QString& text)
{
    const QString level = text.trimmed().toLower();
    if (level == QLatin1String("debug")) {
        return QtDebugMsg;
    }
    if (level == QLatin1String("info")) {
        return QtInfoMsg;
    }
    if (level == QLatin1String("warning") || level == QLatin1String("warn")) {
        return QtWarningMsg;
    }
    if (level == QLatin1String("error") || level == QLatin1String("critical")) {
        return QtCriticalMsg;
    }
    return std::nullopt;
}

// An unset or unknown VELNOR_LOG gives the warning level.
void installSink()
{
    const QString wanted = qEnvironmentVariable("VELNOR_LOG");
    if (const auto level = parseLevel(wanted)) {
        setStderrLevel(*level);
    } else {
        setStderrLevel(QtWarningMsg);
    }
    if (!journalAvailable()) {
        installSink(SinkMode::Stderr);
    } else if (::isatty(STDERR_FILENO)) {
        installSink(SinkMode::JournalAndStderr);
    } else {
        installSink(SinkMode::Journal);
    }
}

// sinkWritesToStderr, which fatalExit consults, is true until a sink is installed, then only in
// Stderr and JournalAndStderr modes.
bool sinkWritesToStderr()
{
    // Qt's default handler writes to stderr.
    return !g_installed || g_toStderr;
}

} // namespace velnor::log
