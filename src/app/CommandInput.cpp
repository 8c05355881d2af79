#include "app/CommandInput.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace velnor {
namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here: wake the event loop through the pipe.
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

CommandInput::CommandInput(bool firstLineVerbatim, QObject* parent)
    : QObject(parent)
    , m_writer(m_commands.writer())
    , m_nextLineVerbatim(firstLineVerbatim)
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
        m_signalNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        connect(m_signalNotifier.get(), &QSocketNotifier::activated, this, &CommandInput::readSignal);
    }
    m_inputNotifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(m_inputNotifier.get(), &QSocketNotifier::activated, this, &CommandInput::readInput);
}

CommandInput::~CommandInput()
{
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    m_signalNotifier.reset();
    if (g_signalPipe[0] >= 0) {
        ::close(g_signalPipe[0]);
        ::close(g_signalPipe[1]);
        g_signalPipe[0] = g_signalPipe[1] = -1;
    }
}

void CommandInput::readInput()
{
    char buffer[4096];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (count <= 0) {
        // End of input (or a broken stdin): the session ends as with "stop".
        m_inputNotifier->setEnabled(false);
        if (!m_inputEnded) {
            m_inputEnded = true;
            // A last line without its newline still counts.
            pushLine(m_pending);
            m_pending.clear();
            m_writer.push(QStringLiteral("stop"));
        }
        return;
    }
    m_pending.append(buffer, count);
    qsizetype newline;
    while ((newline = m_pending.indexOf('\n')) >= 0) {
        pushLine(m_pending.left(newline));
        m_pending.remove(0, newline + 1);
    }
}

void CommandInput::pushLine(const QByteArray& bytes)
{
    const QString line = QString::fromUtf8(bytes).trimmed();
    if (line.isEmpty()) {
        return;
    }
    if (m_nextLineVerbatim) {
        m_nextLineVerbatim = false;
        m_writer.push(line);
    } else {
        m_writer.push(line.toLower());
    }
}

void CommandInput::readSignal()
{
    char buffer[16];
    while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    m_writer.push(QStringLiteral("stop"));
}

} // namespace velnor
