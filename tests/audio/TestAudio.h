// Test audio against a real sound server: spoken sentences made with espeak-ng, played into a
// sink with paplay, a private sound server with an output and no microphone, and helpers to read
// chunks as samples.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

namespace velnor::test {

// Runs the event loop until task has finished and returns its result (QCoro::waitFor for results
// that cannot be default-constructed).
template <typename T> T waitFor(QCoro::Task<T>&& task)
{
    std::optional<T> result;
    auto runner = [](QCoro::Task<T> inner, std::optional<T>& out) -> QCoro::Task<> {
        T value = co_await std::move(inner);
        out.emplace(std::move(value));
    }(std::move(task), result);
    while (!result) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return std::move(*result);
}

// Whether scripts/services.sh started the test X server and sound server.
bool haveSoundServer();

// Writes text spoken by espeak-ng to a WAV file in dir; empty when espeak-ng failed.
QString speechFile(const QTemporaryDir& dir, const QString& name, const QString& text);

// Starts playing file into sink (a sink name) of server (empty: PULSE_SERVER). Start it once the capture
// has delivered its first audio: a new recording hears only what the sink renders after it joined, and
// a null sink nothing asks for low latency renders two seconds at a time.
std::unique_ptr<QProcess> play(const QString& sink, const QString& file, const QString& server = {});

std::vector<float> samplesOf(const QByteArray& pcm16);
double rmsOf(const std::vector<float>& samples, std::size_t from = 0, std::size_t to = SIZE_MAX);

// A sound server of the test's own with one output ("speaker", the default) and, without an echo
// path, no microphone. With one, the microphone "mic" (the default input) hears the output 60 ms
// later, as a microphone beside a loudspeaker does.
class PrivateSoundServer {
public:
    enum Setup { outputOnly, withEchoPath };
    explicit PrivateSoundServer(Setup setup = outputOnly);
    ~PrivateSoundServer();
    bool isReady() const { return m_ready; }
    QString address() const { return m_address; } // for PULSE_SERVER and paplay -s

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    bool m_ready = false;
};

// Points libpulse of this process at another server while alive.
class PulseServerOverride {
public:
    explicit PulseServerOverride(const QString& address);
    ~PulseServerOverride();

private:
    QByteArray m_saved;
};

} // namespace velnor::test
