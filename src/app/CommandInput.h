// The commands of a headless run as one stream of lines: what is typed on stdin, then "stop" at the
// end of input or when SIGINT or SIGTERM arrives. Main thread only; one instance per process (it owns
// the signal handlers while it lives).
#pragma once

#include "app/TerminationSignals.h"
#include "core/AsyncStream.h"

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace velnor {

class CommandInput : public QObject {
    Q_OBJECT

public:
    // With firstLineVerbatim the first line is passed on trimmed but with its case kept (a sign-in
    // link read from stdin); the commands after it are lower-cased.
    explicit CommandInput(bool firstLineVerbatim = false, QObject* parent = nullptr);
    ~CommandInput() override;

    // The commands, trimmed and lower-cased, in the order they came; "stop" at the end of input or on
    // a signal.
    AsyncStream<QString> takeCommands() { return std::move(m_commands); }

private:
    void readInput();
    void pushLine(const QByteArray& bytes);

    AsyncStream<QString> m_commands;
    AsyncStream<QString>::Writer m_writer;
    QByteArray m_pending;
    std::unique_ptr<QSocketNotifier> m_inputNotifier;
    TerminationSignals m_signals;
    bool m_inputEnded = false;
    bool m_nextLineVerbatim = false;
};

} // namespace velnor
