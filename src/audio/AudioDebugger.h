// Writes each stage of the audio path (raw and 16 kHz microphone and system audio) to its own WAV
// file for one capture run, so what the devices delivered can be compared with what was sent.
// Files appear lazily, one per stage at its first write, named <stem>_<yyyyMMdd_HHmmss>.wav.
//
// Threading: every file operation runs on the debugger's own worker thread, one at a time, so disk
// never holds up audio. write() may be called from any thread (pulse's included) and never waits;
// start() and stop() are awaited on a thread with an event loop. Writes are handled in the order
// they were made; writes after stop() are ignored so a finished file is never replaced.
#pragma once

#include "audio/AudioDebugStage.h"
#include "audio/SerialWorker.h"
#include "audio/WavWriter.h"
#include "core/Expected.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace velnor {

class AudioDebugger {
public:
    // $XDG_STATE_HOME (or ~/.local/state) + "/velnor/STT".
    static QString defaultOutputDir();

    explicit AudioDebugger(QString outputDir = defaultOutputDir(),
                           const QDateTime& createdAt = QDateTime::currentDateTime(),
                           std::uint32_t maxStageDataSize = WavWriter::kMaxDataSize);
    // Finishes the queued writes. Files of a debugger that was never stopped keep a zero header.
    ~AudioDebugger();
    AudioDebugger(const AudioDebugger&) = delete;
    AudioDebugger& operator=(const AudioDebugger&) = delete;

    // Creates the output directory with its parents.
    QCoro::Task<Expected<void, QString>> start();

    // Appends data to the stage's file, opening it on the first write. Never fails: failures are
    // logged, and a stage whose file could not be created is tried again on its next write.
    void write(AudioDebugStage stage, QByteArray data, std::int64_t sampleRate, std::int64_t bitsPerSample,
               bool isFloat);

    // Closes every file with its real header and logs a summary of the stage durations.
    QCoro::Task<> stop();

    const QString& outputDir() const { return m_outputDir; }
    const QString& sessionTimestamp() const { return m_sessionTimestamp; }
    QString filePath(AudioDebugStage stage) const;

private:
    // Worker-thread side.
    void writeNow(AudioDebugStage stage, const QByteArray& data, std::int64_t sampleRate,
                  std::int64_t bitsPerSample, bool isFloat);
    QString stopNow();

    const QString m_outputDir;
    const QString m_sessionTimestamp;
    const std::uint32_t m_maxStageDataSize;

    // Touched only on the worker thread.
    std::map<AudioDebugStage, std::unique_ptr<WavWriter>> m_writers;
    std::set<AudioDebugStage> m_fullStages;
    std::set<AudioDebugStage> m_failedWriteStages;
    bool m_stopped = false;

    // Last member: destroyed first, so queued jobs finish while the state above still exists.
    SerialWorker m_worker;
};

} // namespace velnor
