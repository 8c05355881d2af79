// SIGINT and SIGTERM as a Qt signal on the main thread, so that a quit from the terminal or from the
// desktop session goes the same way as the Close button. One instance per process: it owns the two
// signal handlers while it lives.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace velnor {

class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void terminationRequested();

private:
    void drain();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace velnor
