// The capture manager: both sources from a real sound server merged into one stream with exact WAV
// diagnostics, the lines of disabled sources, a second start, stops without a run, fresh
// statistics per run, and a missing microphone or sound server while the rest carries on.
#include "LogCapture.h"
#include "TestAudio.h"
#include "audio/AudioCaptureManager.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using velnor::AsyncStream;
using velnor::AudioCaptureManager;
using velnor::AudioChunk;
using velnor::STTConfig;
using velnor::TranscriptSource;
using velnor::test::LogCapture;

namespace {

const QString kManager = QStringLiteral("com.velnor.stt.AudioCaptureManager");
const QString kStats = QStringLiteral("com.velnor.stt.DebugStats");

STTConfig config(bool mic, bool speaker, bool debugAudio = false)
{
    STTConfig c;
    c.enableMic = mic;
    c.enableSpeaker = speaker;
    // The same speech goes to the output and the microphone here, which an echo canceller would rightly
    // remove; echo cancellation has its own tests.
    c.enableAEC = false;
    c.debugAudio = debugAudio;
    c.debugLogIntervalSec = 3600;
    return c;
}

struct Collected {
    QByteArray mic;
    QByteArray speaker;
    int micChunks = 0;
    int speakerChunks = 0;

    void take(AsyncStream<AudioChunk>& stream)
    {
        while (auto chunk = stream.tryNext()) {
            if (chunk->source == TranscriptSource::mic) {
                mic += chunk->data;
                ++micChunks;
            } else {
                speaker += chunk->data;
                ++speakerChunks;
            }
        }
    }
};

// Plays speech on the output and into the microphone at once and collects the merged stream until
// both players have ended and 0.3 s more of system audio (16 kHz, 16 bit) has come.
Collected runWhilePlaying(AsyncStream<AudioChunk>& stream, const QString& speech, const QString& server = {},
                          bool intoMicrophone = true)
{
    Collected collected;
    // The players start once each source is live (see play()).
    [[maybe_unused]] const bool live = QTest::qWaitFor(
        [&] {
            collected.take(stream);
            return !collected.speaker.isEmpty() && (!intoMicrophone || !collected.mic.isEmpty());
        },
        10000);
    auto output = velnor::test::play(QStringLiteral("speaker"), speech, server);
    std::unique_ptr<QProcess> microphone;
    if (intoMicrophone) {
        microphone = velnor::test::play(QStringLiteral("micsink"), speech, server);
    }
    qsizetype speakerAtTheEnd = -1;
    // Whatever did not come in time shows in the checks of what came.
    [[maybe_unused]] const bool done = QTest::qWaitFor(
        [&] {
            const bool ended = output->state() == QProcess::NotRunning &&
                               (!microphone || microphone->state() == QProcess::NotRunning);
            collected.take(stream);
            if (ended && speakerAtTheEnd < 0) {
                speakerAtTheEnd = collected.speaker.size();
            }
            return ended && collected.speaker.size() - speakerAtTheEnd >= 16000 * 2 * 3 / 10;
        },
        30000);
    collected.take(stream);
    return collected;
}

QByteArray wavData(const QString& path, quint32* sampleRate = nullptr, quint16* tag = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray all = file.readAll();
    if (all.size() < 44 || qFromLittleEndian<quint32>(all.constData() + 40) != quint32(all.size() - 44)) {
        return QByteArray("bad header");
    }
    if (sampleRate) {
        *sampleRate = qFromLittleEndian<quint32>(all.constData() + 24);
    }
    if (tag) {
        *tag = qFromLittleEndian<quint16>(all.constData() + 20);
    }
    return all.mid(44);
}

} // namespace

class TestAudioCaptureManager : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_speech;

private Q_SLOTS:
    void initTestCase()
    {
        m_speech =
            velnor::test::speechFile(m_dir, QStringLiteral("speech"),
                                     QStringLiteral("Please tell me about a project you are proud of."));
        QVERIFY2(!m_speech.isEmpty(), "espeak-ng could not make the test speech");
        qputenv("XDG_STATE_HOME", m_dir.filePath(QStringLiteral("state")).toUtf8());
    }

    void withBothSourcesOffTheStreamStaysSilent()
    {
        LogCapture log;
        AudioCaptureManager manager;
        QSignalSpy nothingCaptured(&manager, &AudioCaptureManager::noSourceCapturing);
        auto stream = velnor::test::waitFor(manager.start(config(false, false)));
        QVERIFY(stream.hasValue());
        QCOMPARE(nothingCaptured.size(), 1);
        QVERIFY(nothingCaptured.at(0).at(0).toString().contains(QStringLiteral("both turned off")));
        QVERIFY(manager.isRunning());
        QVERIFY(manager.debugStats());
        QVERIFY(!manager.audioDebugger());
        QCOMPARE(log.messages(kManager, QtInfoMsg),
                 (QStringList{
                     QStringLiteral("Audio capture starting (mic=false, speaker=false, debugAudio=false)"),
                     QStringLiteral("Mic capture disabled by config"),
                     QStringLiteral("Speaker capture disabled by config")}));

        // A second start fails and leaves the run alone.
        const auto again = velnor::test::waitFor(manager.start(config(true, true)));
        QVERIFY(!again.hasValue());
        QCOMPARE(again.error().description(), QStringLiteral("Audio capture error: Already running"));
        QVERIFY(manager.isRunning());

        QCoro::waitFor(manager.stop());
        QVERIFY(!manager.isRunning());
        QVERIFY(!stream.value().tryNext()); // the whole run is over and nothing came
        QVERIFY(!manager.debugStats());
        QVERIFY(log.contains(kManager, QStringLiteral("Audio capture stopped")));
        QCOMPARE(log.messages(kStats).filter(QStringLiteral("[Final STT Stats ")).size(), 1);
        QVERIFY(log.messages(kStats).last().endsWith(QStringLiteral(
            "mic: 0 chunks (0B) | speaker: 0 chunks (0B) | sent: 0 chunks (0B) | asr_events: 0")));

        log.clear();
        QCoro::waitFor(manager.stop()); // no run: nothing happens, nothing is logged
        QVERIFY(log.lines().isEmpty());
    }

    void bothSourcesArriveAndTheWavFilesHoldExactlyWhatWentOut()
    {
        if (!velnor::test::haveSoundServer()) {
            QSKIP("needs the test sound server: run through scripts/test, or source scripts/services.sh and "
                  "call "
                  "velnor_services_start");
        }
        LogCapture log;
        AudioCaptureManager manager;
        auto stream = velnor::test::waitFor(manager.start(config(true, true, true)));
        QVERIFY(stream.hasValue());
        QVERIFY(log.contains(kManager, QStringLiteral("Audio debugger started")));
        const auto debugger = manager.audioDebugger();
        const auto stats = manager.debugStats();
        QVERIFY(debugger && stats);
        QCOMPARE(debugger->outputDir(), m_dir.filePath(QStringLiteral("state/velnor/STT")));

        Collected collected = runWhilePlaying(stream.value(), m_speech);
        QCoro::waitFor(manager.stop());
        collected.take(stream.value()); // whatever the loops handed over before they ended

        QVERIFY(collected.micChunks > 10 && collected.speakerChunks > 10);
        QVERIFY(velnor::test::rmsOf(velnor::test::samplesOf(collected.mic)) > 0.01);
        QVERIFY(velnor::test::rmsOf(velnor::test::samplesOf(collected.speaker)) > 0.01);

        quint32 rate = 0;
        quint16 tag = 0;
        QCOMPARE(wavData(debugger->filePath(velnor::AudioDebugStage::micResampled), &rate, &tag),
                 collected.mic);
        QCOMPARE(rate, 16000u);
        QCOMPARE(tag, quint16(1));
        QCOMPARE(wavData(debugger->filePath(velnor::AudioDebugStage::speakerResampled)), collected.speaker);
        // The raw stage holds the same audio as 48 kHz floats (six bytes for every two at 16 kHz), give or
        // take what the resampler held when the capture ended. How much audio a run gets depends on the
        // sound server's timing, so only the proportion is checked.
        const qsizetype micRaw =
            wavData(debugger->filePath(velnor::AudioDebugStage::micRaw), &rate, &tag).size();
        QVERIFY2(
            qAbs(micRaw - collected.mic.size() * 6) <= 48000 * 4 / 10,
            qPrintable(
                QStringLiteral("%1 raw bytes for %2 bytes at 16 kHz").arg(micRaw).arg(collected.mic.size())));
        QCOMPARE(rate, 48000u);
        QCOMPARE(tag, quint16(3));
        // The raw stage may hold a buffer or two more: what arrived between the end of reading and the
        // end of the capture.
        const qsizetype raw =
            wavData(debugger->filePath(velnor::AudioDebugStage::speakerRaw), &rate, &tag).size();
        QVERIFY2(raw >= collected.speaker.size() * 2 && raw <= collected.speaker.size() * 2 + 2 * 4096,
                 qPrintable(QStringLiteral("%1 raw bytes for %2 bytes of chunks")
                                .arg(raw)
                                .arg(collected.speaker.size())));
        QCOMPARE(rate, 16000u);
        QVERIFY(!QFile::exists(debugger->filePath(velnor::AudioDebugStage::final)));

        const QString final = log.messages(kStats).filter(QStringLiteral("[Final STT Stats ")).value(0);
        QVERIFY2(final.contains(QStringLiteral("mic: %1 chunks").arg(collected.micChunks)),
                 qPrintable(final));
        QVERIFY2(final.contains(QStringLiteral("speaker: %1 chunks").arg(collected.speakerChunks)),
                 qPrintable(final));

        // The next run has its own statistics and its own files, named for the time it started.
        const QString format = QStringLiteral("yyyyMMdd_HHmmss");
        const QString before = QDateTime::currentDateTime().toString(format);
        auto second = velnor::test::waitFor(manager.start(config(false, true, true)));
        const QString after = QDateTime::currentDateTime().toString(format);
        QVERIFY(second.hasValue());
        QVERIFY(manager.debugStats() != stats);
        QVERIFY(manager.audioDebugger() != debugger);
        const QString stamp = manager.audioDebugger()->sessionTimestamp();
        QVERIFY2(stamp >= before && stamp <= after, qPrintable(stamp));
        QCoro::waitFor(manager.stop());
    }

    void aMissingMicrophoneLeavesTheSystemAudioRunning()
    {
        velnor::test::PrivateSoundServer server; // an output, no microphone
        QVERIFY2(server.isReady(), "the private sound server did not start");
        velnor::test::PulseServerOverride useIt(server.address());
        LogCapture log;
        AudioCaptureManager manager;
        QSignalSpy nothingCaptured(&manager, &AudioCaptureManager::noSourceCapturing);
        auto stream = velnor::test::waitFor(manager.start(config(true, true)));
        QVERIFY(stream.hasValue());
        Collected collected = runWhilePlaying(stream.value(), m_speech, server.address(), false);
        QCoro::waitFor(manager.stop());
        QCOMPARE(nothingCaptured.size(), 0); // one source is enough
        QVERIFY(log.contains(QStringLiteral("com.velnor.stt.SpeakerCapture"),
                             QStringLiteral("Speaker capture started")));
        QCOMPARE(collected.micChunks, 0);
        QVERIFY(collected.speakerChunks > 10);
        QVERIFY(velnor::test::rmsOf(velnor::test::samplesOf(collected.speaker)) > 0.01);
        QCOMPARE(log.messages(kManager, QtCriticalMsg),
                 QStringList{QStringLiteral("Mic capture error: No microphone device found")});
    }

    void withoutASoundServerBothSourcesFailAndTheRunGoesOn()
    {
        velnor::test::PulseServerOverride noServer(QStringLiteral("unix:") +
                                                   m_dir.filePath(QStringLiteral("no-such-socket")));
        LogCapture log;
        AudioCaptureManager manager;
        QSignalSpy nothingCaptured(&manager, &AudioCaptureManager::noSourceCapturing);
        auto stream = velnor::test::waitFor(manager.start(config(true, true)));
        QVERIFY(stream.hasValue());
        // Told once, when the second source has failed too; the run itself goes on.
        QTRY_COMPARE(nothingCaptured.size(), 1);
        QVERIFY(manager.isRunning());
        const QStringList errors = log.messages(kManager, QtCriticalMsg);
        const QString why =
            QStringLiteral("Audio capture error: Sound server not reachable: Connection refused");
        QVERIFY(errors.contains(QStringLiteral("Mic capture error: ") + why));
        QVERIFY(errors.contains(QStringLiteral("Speaker capture error: ") + why));
        const QString message = nothingCaptured.at(0).at(0).toString();
        QVERIFY2(message.contains(QStringLiteral("the microphone failed")) &&
                     message.contains(QStringLiteral("the computer's audio failed")) &&
                     message.contains(QStringLiteral("Connection refused")),
                 qPrintable(message));
        QCOMPARE(nothingCaptured.size(), 1);
        QCoro::waitFor(manager.stop());
        QVERIFY(!manager.isRunning());
    }

    void stoppingRightAfterStartLeavesNothingRunning()
    {
        if (!velnor::test::haveSoundServer()) {
            QSKIP("needs the test sound server");
        }
        LogCapture log;
        AudioCaptureManager manager;
        auto stream = velnor::test::waitFor(manager.start(config(true, true)));
        QVERIFY(stream.hasValue());
        QCoro::waitFor(manager.stop()); // both captures are still connecting
        QVERIFY(!manager.isRunning());
        QVERIFY(!log.contains(QStringLiteral("com.velnor.stt.MicCapture"),
                              QStringLiteral("Mic capture stopped")));
        QVERIFY(log.messages(kManager, QtCriticalMsg).isEmpty());
        QVERIFY(!stream.value().tryNext()); // stopped: nothing came, and nothing can come any more
    }
};

QTEST_GUILESS_MAIN(TestAudioCaptureManager)
#include "tst_audiocapturemanager.moc"
