/*
 * Turns stdin and termination signals into one stream of command strings. A socket notifier calls
 * readInput whenever stdin is readable, and the bytes are split into lines. pushLine trims each
 * line and pushes it through the writer if it is not empty. The end of input or a termination
 * signal pushes "stop".
 */
#include "app/CommandInput.h"

#include <cerrno>
#include <unistd.h>

namespace velnor {

CommandInput::CommandInput(bool firstLineVerbatim, QObject* parent)
    : QObject(parent)
    , m_writer(m_commands.writer())
    , m_nextLineVerbatim(firstLineVerbatim)
{
    connect(&m_signals, &TerminationSignals::terminationRequested, this,
            [this] { m_writer.push(QStringLiteral("stop")); });
    m_inputNotifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(m_inputNotifier.get(), &QSocketNotifier::activated, this, &CommandInput::readInput);
}

CommandInput::~CommandInput() = default;

void CommandInput::readInput()
{
    char buffer[4096];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // EAGAIN or EINTR means there is nothing to take yet, and the notifier fires again later.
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
    // Bytes pile up across reads, so a line or a multi-byte UTF-8 character split over two reads
    // is decoded only once its newline has arrived.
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
    // Only the first non-empty line keeps its case, because blank lines return above without using
    // up the flag.
    if (m_nextLineVerbatim) {
        m_nextLineVerbatim = false;
        m_writer.push(line);
    } else {
        m_writer.push(line.toLower());
    }
}

} // namespace velnor
