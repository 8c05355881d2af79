// WAV diagnostics: the header of every kind of stage file, lazy files per stage, retries after a
// failed creation, the stop summary, the 4 GiB limit, and what happens to writes after stop.
#include "LogCapture.h"
#include "audio/AudioDebugStage.h"
#include "audio/AudioDebugger.h"
#include "audio/WavWriter.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using velnor::AudioDebugger;
using velnor::AudioDebugStage;
using velnor::WavWriter;

namespace {

// Logging category that the debugger's messages are expected under. Every log assertion below
// filters on it, so a message logged under another category would not be found.
const QString kCategory = QStringLiteral("com.velnor.stt.AudioDebugger");
// Fixed session creation time: 2025-03-01 14:25:01 becomes the session timestamp 20250301_142501,
// which appears in every stage file name these tests check.
const QDateTime kCreated(QDate(2025, 3, 1), QTime(14, 25, 1));

// Reads a little-endian 32-bit header field that starts at the given byte offset, as WAV stores
// it. The caller must pass an offset with four bytes behind it in the array.
quint32 u32(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

// Same as u32 for the 16-bit fields of the fmt chunk (format tag, channels, block align, bits).
// The caller must leave two bytes behind the offset.
quint16 u16(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

// A file that cannot be opened yields an empty array, so a missing file fails the size or content
// comparison that follows rather than throwing.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Deterministic bytes where byte i is (i * 31 + seed) mod 256. With seed 7 it starts 7, 38, 69.
// Different seeds give different chunks, so a test can tell which chunk landed where and in what
// order.
QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 31 + seed) & 0xff);
    }
    return bytes;
}

} // namespace

// Qt Test cases for the WAV writer and the per-stage debugger. Each case makes its own
// QTemporaryDir, so files from one case never show up in another's directory listing.
class TestAudioDebugger : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // fileStem gives the name used both in file names and in log lines. The loop checks that every
    // stage maps back to itself. "mic" is a prefix of real stems yet maps to nothing, so the
    // lookup matches whole stems only.
    void stemsConvertBothWays()
    {
        QCOMPARE(velnor::fileStem(AudioDebugStage::micRaw), QStringLiteral("mic_raw"));
        QCOMPARE(velnor::fileStem(AudioDebugStage::micResampled), QStringLiteral("mic_16k"));
        QCOMPARE(velnor::fileStem(AudioDebugStage::speakerRaw), QStringLiteral("speaker_raw"));
        QCOMPARE(velnor::fileStem(AudioDebugStage::speakerResampled), QStringLiteral("speaker_16k"));
        QCOMPARE(velnor::fileStem(AudioDebugStage::final), QStringLiteral("final"));
        for (AudioDebugStage stage : velnor::kAllAudioDebugStages) {
            QCOMPARE(velnor::audioDebugStageFromStem(velnor::fileStem(stage)), std::optional(stage));
        }
        QCOMPARE(velnor::audioDebugStageFromStem(QStringLiteral("mic")), std::nullopt);
    }

    // One channel throughout, so byte rate is sample rate times bytes per sample (48000 × 4 =
    // 192000) and block align is bytes per sample. Tag 1 is integer PCM and 3 is IEEE float in the
    // WAV format.
    void headerDescribesTheSamples_data()
    {
        QTest::addColumn<qint64>("sampleRate");
        QTest::addColumn<qint64>("bits");
        QTest::addColumn<bool>("isFloat");
        QTest::addColumn<quint16>("tag");
        QTest::addColumn<quint32>("byteRate");
        QTest::addColumn<quint16>("blockAlign");
        QTest::newRow("16 kHz integer chunks")
            << qint64(16000) << qint64(16) << false << quint16(1) << 32000u << quint16(2);
        QTest::newRow("48 kHz raw float microphone")
            << qint64(48000) << qint64(32) << true << quint16(3) << 192000u << quint16(4);
        QTest::newRow("16 kHz raw float system audio")
            << qint64(16000) << qint64(32) << true << quint16(3) << 64000u << quint16(4);
    }

    // The header's 44 bytes are written as zeros on open and filled in on close. The checks walk
    // its fields in file order: RIFF size at 4, fmt size at 16, tag at 20, channels at 22, rate at
    // 24, byte rate at 28, block align at 32, bits at 34, data size at 40.
    void headerDescribesTheSamples()
    {
        QFETCH(qint64, sampleRate);
        QFETCH(qint64, bits);
        QFETCH(bool, isFloat);
        QFETCH(quint16, tag);
        QFETCH(quint32, byteRate);
        QFETCH(quint16, blockAlign);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("x.wav"));
        WavWriter writer(path, sampleRate, bits, isFloat);
        // open must succeed before append; the header space is already on disk at this point, as
        // the next line shows.
        QVERIFY(writer.open().hasValue());
        QCOMPARE(readAll(path), QByteArray(44, '\0')); // zero until closed
        const QByteArray samples = pattern(1000, 7);
        QCOMPARE(writer.append(samples), WavWriter::AppendResult::appended);
        writer.close();

        const QByteArray file = readAll(path);
        QCOMPARE(file.size(), 44 + 1000);
        QCOMPARE(file.left(4), QByteArray("RIFF"));
        // The RIFF size counts everything after its own 8-byte preamble: 1000 data bytes plus the
        // 36 remaining header bytes gives 1036.
        QCOMPARE(u32(file, 4), 1000u + 36u);
        QCOMPARE(file.mid(8, 4), QByteArray("WAVE"));
        QCOMPARE(file.mid(12, 4), QByteArray("fmt "));
        QCOMPARE(u32(file, 16), 16u);
        QCOMPARE(u16(file, 20), tag);
        QCOMPARE(u16(file, 22), quint16(1));
        QCOMPARE(u32(file, 24), quint32(sampleRate));
        QCOMPARE(u32(file, 28), byteRate);
        QCOMPARE(u16(file, 32), blockAlign);
        QCOMPARE(u16(file, 34), quint16(bits));
        QCOMPARE(file.mid(36, 4), QByteArray("data"));
        QCOMPARE(u32(file, 40), 1000u);
        QCOMPARE(file.mid(44), samples);
    }

    // start is awaited synchronously through QCoro::waitFor, writes are fire-and-forget, and the
    // file is read only after stop has been awaited, since the header's data size is checked.
    void tenSecondsOfMicrophoneGiveOneFileAndASummary()
    {
        velnor::test::LogCapture log;
        QTemporaryDir dir;
        const QString outputDir = dir.filePath(QStringLiteral("state/velnor/STT"));
        AudioDebugger debugger(outputDir, kCreated);
        // The session timestamp is derived from the creation time passed in, not from the clock,
        // which keeps file names predictable.
        QCOMPARE(debugger.sessionTimestamp(), QStringLiteral("20250301_142501"));
        // The output directory several levels deep does not exist yet; a successful start means it
        // was created.
        QVERIFY(QCoro::waitFor(debugger.start()).hasValue());
        QVERIFY(log.contains(kCategory, QStringLiteral("Audio debug started. Output dir: ") + outputDir));

        QByteArray all;
        // Room for all of it up front, so that appending copies each chunk: were the first chunk shared and
        // then copied out and released inside Qt, the race detector would not see that release.
        all.reserve(320000);
        for (int i = 0; i < 100; ++i) { // 10 s of 16 kHz chunks, 100 ms each
            const QByteArray chunk = pattern(3200, i);
            all += chunk;
            debugger.write(AudioDebugStage::micResampled, chunk, 16000, 16, false);
        }
        QCoro::waitFor(debugger.stop());

        // A stage's file name is its stem, an underscore, the session timestamp and ".wav".
        const QString path = QDir(outputDir).filePath(QStringLiteral("mic_16k_20250301_142501.wav"));
        const QByteArray file = readAll(path);
        // 100 chunks of 3200 bytes give 320000 bytes. The summary's 10.0 s is 320000 / (16000 Hz ×
        // 2 bytes).
        QCOMPARE(u32(file, 40), 320000u);
        QCOMPARE(file.mid(44), all);
        QCOMPARE(QDir(outputDir).entryList(QDir::Files),
                 QStringList{QFileInfo(path).fileName()}); // lazy: one file
        QVERIFY(log.contains(kCategory, QStringLiteral("Created WAV file for stage mic_16k")));
        QVERIFY(log.contains(kCategory, QStringLiteral("Audio debug stopped. mic_16k: 10.0s")));
    }

    // Durations are bytes / (rate × bytes per sample): 192000 / (48000 × 4) = 1.0 s, 32000 /
    // (16000 × 4) = 0.5 s, 96000 / (16000 × 2) = 3.0 s.
    void everyStageGetsItsOwnFileAndTheSummaryListsThem()
    {
        velnor::test::LogCapture log;
        QTemporaryDir dir;
        AudioDebugger debugger(dir.path(), kCreated);
        QVERIFY(QCoro::waitFor(debugger.start()).hasValue());
        debugger.write(AudioDebugStage::micRaw, pattern(48000 * 4, 1), 48000, 32, true);         // 1.0 s
        debugger.write(AudioDebugStage::speakerRaw, pattern(16000 * 4 / 2, 2), 16000, 32, true); // 0.5 s
        debugger.write(AudioDebugStage::speakerResampled, pattern(16000 * 2 * 3, 3), 16000, 16,
                       false); // 3.0 s
        QCoro::waitFor(debugger.stop());

        // micResampled and final receive no writes, so no files exist for them; only written
        // stages get files.
        QStringList files = QDir(dir.path()).entryList(QDir::Files);
        files.sort();
        QCOMPARE(files, (QStringList{QStringLiteral("mic_raw_20250301_142501.wav"),
                                     QStringLiteral("speaker_16k_20250301_142501.wav"),
                                     QStringLiteral("speaker_raw_20250301_142501.wav")}));
        // Exactly one stop summary. Its entries are joined by ", " in no order the test relies on,
        // hence the sort below.
        const QStringList stopped = log.messages(kCategory).filter(QStringLiteral("Audio debug stopped. "));
        QCOMPARE(stopped.size(), 1);
        QStringList entries = stopped.first().mid(QStringLiteral("Audio debug stopped. ").size()).split(", ");
        entries.sort();
        QCOMPARE(entries, (QStringList{QStringLiteral("mic_raw: 1.0s"), QStringLiteral("speaker_16k: 3.0s"),
                                       QStringLiteral("speaker_raw: 0.5s")}));
    }

    // stop is called without start and without writes: the summary prefix is still logged with no
    // entries after it, and nothing is created on disk.
    void stopWithoutFilesLogsAnEmptySummary()
    {
        velnor::test::LogCapture log;
        QTemporaryDir dir;
        AudioDebugger debugger(dir.path(), kCreated);
        QCoro::waitFor(debugger.stop());
        QVERIFY(log.contains(kCategory, QStringLiteral("Audio debug stopped. ")));
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }

    void aStageThatCannotBeCreatedIsRetriedOnItsNextWrite()
    {
        velnor::test::LogCapture log;
        QTemporaryDir dir;
        // A regular file takes the place where a parent directory is needed, so creating the
        // output directory below it fails.
        const QString blocked = dir.filePath(QStringLiteral("blocked"));
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly)); // a file where the directory should be
        file.close();

        AudioDebugger debugger(blocked + QStringLiteral("/STT"), kCreated);
        const auto started = QCoro::waitFor(debugger.start());
        QVERIFY(!started.hasValue());
        // A failed start does not disable writes: each write tries to create the stage's file
        // again and logs a critical failure. Two writes therefore give two failures, not one
        // followed by silence.
        debugger.write(AudioDebugStage::micResampled, pattern(320, 1), 16000, 16, false);
        debugger.write(AudioDebugStage::micResampled, pattern(320, 2), 16000, 16, false);
        QCoro::waitFor(debugger.stop());
        const QStringList failures = log.messages(kCategory, QtCriticalMsg)
                                         .filter(QStringLiteral("Failed to create WAV for mic_16k: "));
        QCOMPARE(failures.size(), 2);

        // Once the directory can be made, the next run's writes succeed.
        QVERIFY(QFile::remove(blocked));
        // A new debugger with the same path and timestamp shows that nothing from the failed run
        // blocks later success.
        AudioDebugger second(blocked + QStringLiteral("/STT"), kCreated);
        QVERIFY(QCoro::waitFor(second.start()).hasValue());
        second.write(AudioDebugStage::micResampled, pattern(320, 3), 16000, 16, false);
        QCoro::waitFor(second.stop());
        // filePath gives the stage's file path, here a 44-byte header plus the single 320-byte
        // chunk.
        QCOMPARE(readAll(second.filePath(AudioDebugStage::micResampled)).size(), 44 + 320);
    }

    void aStageStopsAtTheSizeLimitWithoutWrapping()
    {
        velnor::test::LogCapture log;
        QTemporaryDir dir;
        // A limit of 1000 bytes per stage stands in for the real one so the test needs only small
        // chunks.
        AudioDebugger debugger(dir.path(), kCreated, /*maxStageDataSize=*/1000);
        QVERIFY(QCoro::waitFor(debugger.start()).hasValue());
        for (int i = 0; i < 5; ++i) {
            // Chunks of 400: the first two make 800; the third would make 1200 > 1000 and is
            // refused whole, and the fourth and fifth are refused too, so no chunk is ever partly
            // written.
            debugger.write(AudioDebugStage::micRaw, pattern(400, i), 48000, 32, true);
        }
        debugger.write(AudioDebugStage::micResampled, pattern(400, 9), 16000, 16,
                       false); // other stages go on
        QCoro::waitFor(debugger.stop());

        const QByteArray raw = readAll(debugger.filePath(AudioDebugStage::micRaw));
        QCOMPARE(u32(raw, 40), 800u);
        QCOMPARE(raw.mid(44), pattern(400, 0) + pattern(400, 1));
        // 800 data bytes plus 36 gives 836.
        QCOMPARE(u32(raw, 4), 836u);
        QCOMPARE(readAll(debugger.filePath(AudioDebugStage::micResampled)).size(), 44 + 400);
        // Three writes are refused, but the limit is reported once for the stage.
        QCOMPARE(
            log.messages(kCategory, QtCriticalMsg).filter(QStringLiteral("mic_raw reached the 4 GiB")).size(),
            1);
    }

    void theLargestWavDataSizeNeverWraps()
    {
        QTemporaryDir dir;
        WavWriter writer(dir.filePath(QStringLiteral("x.wav")), 16000, 16, false);
        // Without a file the writer only counts, which shows the arithmetic at the real limit.
        const QByteArray block(64 * 1024 * 1024, '\0');
        WavWriter::AppendResult result = WavWriter::AppendResult::appended;
        // 64 MiB blocks are appended until the writer refuses one. No file was opened, so only the
        // count grows.
        while ((result = writer.append(block)) == WavWriter::AppendResult::appended) {
        }
        QCOMPARE(result, WavWriter::AppendResult::limitReached);
        // The count stops at or below the maximum and within one block of it, so a refused block
        // is left out entirely rather than clipped or wrapped.
        QVERIFY(writer.dataSize() <= WavWriter::kMaxDataSize);
        QVERIFY(writer.dataSize() > WavWriter::kMaxDataSize - block.size());
        // makeHeader works without a file, and its RIFF size still equals the data size plus 36 at
        // the limit.
        QCOMPARE(u32(writer.makeHeader(), 4), writer.dataSize() + 36u);
    }

    void writesAfterStopLeaveTheFinishedFileAlone()
    {
        QTemporaryDir dir;
        AudioDebugger debugger(dir.path(), kCreated);
        QVERIFY(QCoro::waitFor(debugger.start()).hasValue());
        // The only chunk that may appear in the file is this one, written before the first stop.
        debugger.write(AudioDebugStage::speakerResampled, pattern(640, 1), 16000, 16, false);
        QCoro::waitFor(debugger.stop());
        // After stop, a write to the same stage neither reopens nor appends to the finished file,
        // and a second stop leaves it as it was.
        debugger.write(AudioDebugStage::speakerResampled, pattern(640, 2), 16000, 16, false);
        QCoro::waitFor(debugger.stop());
        const QByteArray file = readAll(debugger.filePath(AudioDebugStage::speakerResampled));
        QCOMPARE(u32(file, 40), 640u);
        QCOMPARE(file.mid(44), pattern(640, 1));
    }

    void defaultDirectoryFollowsXdgStateHome()
    {
        // The previous value is kept so it can be restored; qgetenv returns a null array when the
        // variable is unset.
        const QByteArray saved = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", "/tmp/state-home");
        QCOMPARE(AudioDebugger::defaultOutputDir(), QStringLiteral("/tmp/state-home/velnor/STT"));
        // A relative XDG_STATE_HOME is ignored and treated like an unset one, falling back to
        // ~/.local/state as in the XDG base directory rules.
        qputenv("XDG_STATE_HOME", "relative/path");
        QCOMPARE(AudioDebugger::defaultOutputDir(),
                 QDir::homePath() + QStringLiteral("/.local/state/velnor/STT"));
        qunsetenv("XDG_STATE_HOME");
        QCOMPARE(AudioDebugger::defaultOutputDir(),
                 QDir::homePath() + QStringLiteral("/.local/state/velnor/STT"));
        // If the variable was unset before the test, it stays unset after qunsetenv.
        if (!saved.isNull()) {
            qputenv("XDG_STATE_HOME", saved);
        }
    }
};

// Runs under a QCoreApplication with no GUI, which the coroutines and file I/O need for their
// event loop.
QTEST_GUILESS_MAIN(TestAudioDebugger)
#include "tst_audiodebugger.moc"
