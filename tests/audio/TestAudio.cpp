/*
 * Helpers for the audio tests that drive external tools. espeak-ng writes speech to a WAV file,
 * paplay plays a file into a named sink, and pactl configures and polls a pulseaudio daemon.
 * samplesOf turns little-endian 16-bit PCM into floats and rmsOf measures their level.
 * PrivateSoundServer starts its own daemon in a temporary directory, waits until the daemon
 * answers on its socket, optionally builds an echo path, and only then reports ready; its
 * destructor stops the daemon. PulseServerOverride swaps PULSE_SERVER for its lifetime so that
 * libpulse in this process talks to another server.
 */
#include "TestAudio.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTest>
#include <QtEndian>
#include <cmath>

namespace velnor::test {

bool haveSoundServer()
{
    // Both variables must be set; if either is missing the result is false.
    return qEnvironmentVariableIsSet("VELNOR_TEST_SERVICES") && qEnvironmentVariableIsSet("PULSE_SERVER");
}

QString speechFile(const QTemporaryDir& dir, const QString& name, const QString& text)
{
    // The WAV is placed in the caller's temporary directory, so it is removed along with that
    // directory.
    const QString path = dir.filePath(name + QStringLiteral(".wav"));
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), path, text});
    // A start failure, a run longer than 30 s, a nonzero exit or a missing output file all yield
    // an empty string, which callers test with isEmpty.
    if (!espeak.waitForFinished(30000) || espeak.exitCode() != 0 || !QFile::exists(path)) {
        return {};
    }
    return path;
}

std::unique_ptr<QProcess> play(const QString& sink, const QString& file, const QString& server)
{
    // The process is returned as soon as it has been asked to start, without waiting; the caller
    // owns it and decides how long to wait for it.
    auto process = std::make_unique<QProcess>();
    QStringList args{QStringLiteral("-d"), sink};
    // With an empty server, -s is left out, so paplay connects to whatever PULSE_SERVER names.
    if (!server.isEmpty()) {
        args << QStringLiteral("-s") << server;
    }
    args << file;
    process->start(QStringLiteral("paplay"), args);
    return process;
}

std::vector<float> samplesOf(const QByteArray& pcm16)
{
    // Two bytes make one sample and a trailing odd byte is dropped; for example 5 bytes give 2
    // samples.
    std::vector<float> out(static_cast<std::size_t>(pcm16.size() / 2));
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Dividing by 32768 maps -32768..32767 onto -1.0 up to just under 1.0; for example the
        // bytes 0x00 0x40 read as 16384 and become 0.5.
        out[i] = float(qFromLittleEndian<qint16>(pcm16.constData() + 2 * i)) / 32768.0f;
    }
    return out;
}

double rmsOf(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    // Clamping lets the default SIZE_MAX mean "to the end".
    to = std::min(to, samples.size());
    // An empty or reversed range returns 0 rather than dividing by zero.
    if (from >= to) {
        return 0;
    }
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) {
        sum += double(samples[i]) * samples[i];
    }
    // For example, the samples 0.5 and -0.5 give a sum of 0.5, a mean of 0.25 and an RMS of 0.5.
    return std::sqrt(sum / double(to - from));
}

namespace {

// Each call passes -s address, so it reaches the given server whatever PULSE_SERVER says. It
// succeeds only when pactl exits with 0 within 5 s.
bool pactl(const QString& address, const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), QStringList{QStringLiteral("-s"), address} + args);
    return process.waitForFinished(5000) && process.exitCode() == 0;
}

} // namespace

PrivateSoundServer::PrivateSoundServer(Setup setup)
{
    // Every early return leaves m_ready false, which the tests check through isReady.
    if (!m_dir.isValid()) {
        return;
    }
    // Restricts the directory to its owner, as a per-user runtime directory is, before the daemon
    // uses it.
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString socket = m_dir.filePath(QStringLiteral("native"));
    m_address = QStringLiteral("unix:") + socket;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Pointing the runtime directory and HOME at the temporary directory keeps the daemon's
    // runtime and state files there. Removing PULSE_SERVER stops the setting for the shared test
    // server from reaching the daemon.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.remove(QStringLiteral("PULSE_SERVER"));
    m_daemon.setProcessEnvironment(env);
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // -n skips the default startup script, so only the two --load modules exist: the native
    // protocol on the private socket, with anonymous access, and a 48 kHz null sink named
    // "speaker". The idle and exit options keep the daemon running until the destructor stops it.
    m_daemon.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                    QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
                    QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-level=error"),
                    QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket,
                    QStringLiteral("--load=module-null-sink sink_name=speaker rate=48000")});
    if (!m_daemon.waitForStarted(5000)) {
        return;
    }
    // Ready once it answers on its socket; it stops trying if the daemon dies meanwhile.
    const bool answers = QTest::qWaitFor(
        [this] {
            return m_daemon.state() != QProcess::Running || pactl(m_address, {QStringLiteral("info")});
        },
        10000);
    // answers is also true when the daemon died, so the daemon's state is checked again.
    if (!answers || m_daemon.state() != QProcess::Running) {
        return;
    }
    // Order matters here. micsink must exist before the remapped source "mic" reads its monitor.
    // The loopback then copies what "speaker" renders into micsink 60 ms late. "mic" must exist
    // before it becomes the default input.
    if (setup == withEchoPath) {
        const QStringList steps[] = {
            {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
             QStringLiteral("sink_name=micsink"), QStringLiteral("rate=48000"), QStringLiteral("channels=1")},
            {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
             QStringLiteral("master=micsink.monitor"), QStringLiteral("source_name=mic"),
             QStringLiteral("channels=1")},
            {QStringLiteral("load-module"), QStringLiteral("module-loopback"),
             QStringLiteral("source=speaker.monitor"), QStringLiteral("sink=micsink"),
             QStringLiteral("latency_msec=60")},
            {QStringLiteral("set-default-source"), QStringLiteral("mic")},
        };
        for (const QStringList& step : steps) {
            // The first failing step ends setup and leaves the server not ready.
            if (!pactl(m_address, step)) {
                return;
            }
        }
    }
    pactl(m_address, {QStringLiteral("set-default-sink"), QStringLiteral("speaker")});
    m_ready = true;
}

PrivateSoundServer::~PrivateSoundServer()
{
    // The daemon is stopped in the body, before the members are destroyed, so it ends before m_dir
    // removes its socket directory. It is asked to terminate, then killed if it has not exited
    // within 5 s.
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(2000);
        }
    }
}

// Keeps the previous value so the destructor can put it back; qgetenv gives an empty array when
// the variable is unset.
PulseServerOverride::PulseServerOverride(const QString& address)
    : m_saved(qgetenv("PULSE_SERVER"))
{
    qputenv("PULSE_SERVER", address.toUtf8());
}

PulseServerOverride::~PulseServerOverride()
{
    // Overrides living on the stack are destroyed in reverse order, so nested ones restore the
    // values step by step.
    qputenv("PULSE_SERVER", m_saved);
}

} // namespace velnor::test
