/*
 * Turns SIGINT and SIGTERM into the terminationRequested Qt signal through a self-pipe. The
 * handler writes one byte to the pipe, a socket notifier on the read end wakes the event loop, and
 * drain empties the pipe and emits. The file-scope pipe ends are shared by the handler and the
 * object.
 */
#include "app/TerminationSignals.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace velnor {
namespace {

int g_pipe[2] = {-1, -1};

void onSignal(int)
{
    // Only async-signal-safe work here: wake the event loop through the pipe.
    const char byte = 1;
    // A failed write, such as on a full pipe, is ignored because an unread byte already wakes
    // drain.
    [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    // If the pipe cannot be made, no handler is installed and no notifier exists, so
    // terminationRequested never fires.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupts instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::drain);
}

TerminationSignals::~TerminationSignals()
{
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    // The notifier goes before the descriptor it watches is closed.
    m_notifier.reset();
    for (int& fd : g_pipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

void TerminationSignals::drain()
{
    char buffer[64];
    // Reads until the non-blocking pipe is empty, so a burst of signals gives one emission.
    while (::read(g_pipe[0], buffer, sizeof(buffer)) > 0) {
    }
    Q_EMIT terminationRequested();
}

} // namespace velnor
