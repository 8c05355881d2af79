/*
 * Writes diagnostic audio stages to WAV files named "<stage stem>_<timestamp>.wav" in one output
 * directory. start, write and stop only post jobs to a worker. writeNow and stopNow run in those
 * jobs, so the writer map, the stage sets and the stopped flag are touched only there. start
 * creates the directory and reports why it failed; stop closes every file and logs each stage's
 * duration.
 */
#include "audio/AudioDebugger.h"

#include "core/LogCategories.h"
#include "core/OneShot.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace velnor {

QString AudioDebugger::defaultOutputDir()
{
    QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    // The base directory specification ignores relative paths.
    if (stateHome.isEmpty() || QDir::isRelativePath(stateHome)) {
        // With XDG_STATE_HOME unset, the result is "<home>/.local/state/velnor/STT".
        stateHome = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return QDir::cleanPath(stateHome + QStringLiteral("/velnor/STT"));
}

// The timestamp is fixed at construction, so every stage file of one debugger shares it.
AudioDebugger::AudioDebugger(QString outputDir, const QDateTime& createdAt, std::uint32_t maxStageDataSize)
    : m_outputDir(std::move(outputDir))
    , m_sessionTimestamp(createdAt.toString(QStringLiteral("yyyyMMdd_HHmmss")))
    , m_maxStageDataSize(maxStageDataSize)
{}

AudioDebugger::~AudioDebugger() = default;

QString AudioDebugger::filePath(AudioDebugStage stage) const
{
    return QDir(m_outputDir)
        .filePath(fileStem(stage) + QLatin1Char('_') + m_sessionTimestamp + QStringLiteral(".wav"));
}

QCoro::Task<Expected<void, QString>> AudioDebugger::start()
{
    OneShot<Expected<void, QString>> done;
    // The job copies the directory instead of reaching back into the object.
    m_worker.post([done, dir = m_outputDir] {
        if (QDir().mkpath(dir)) {
            qCInfo(lcAudioDebugger).noquote()
                << QStringLiteral("Audio debug started. Output dir: %1").arg(dir);
            done.set(Expected<void, QString>());
            return;
        }
        const QFileInfo info(dir);
        // Tells a file standing in the directory's place apart from any other mkpath failure.
        const QString reason = info.exists() && !info.isDir()
                                   ? QStringLiteral("\"%1\" exists and is not a directory").arg(dir)
                                   : QStringLiteral("Cannot create directory \"%1\"").arg(dir);
        done.set(unexpected(reason));
    });
    // The worker always answers: it runs every queued job before it ends.
    auto result = co_await done.wait();
    co_return std::move(*result);
}

void AudioDebugger::write(AudioDebugStage stage, QByteArray data, std::int64_t sampleRate,
                          std::int64_t bitsPerSample, bool isFloat)
{
    // The data is moved into the job, and the file I/O happens on the worker.
    m_worker.post([this, stage, data = std::move(data), sampleRate, bitsPerSample, isFloat] {
        writeNow(stage, data, sampleRate, bitsPerSample, isFloat);
    });
}

QCoro::Task<> AudioDebugger::stop()
{
    OneShot<bool> done;
    // done is set only after the files are closed, so awaiting stop means the WAV files are
    // complete.
    m_worker.post([this, done] {
        const QString summary = stopNow();
        qCInfo(lcAudioDebugger).noquote() << QStringLiteral("Audio debug stopped. %1").arg(summary);
        done.set(true);
    });
    co_await done.wait();
}

void AudioDebugger::writeNow(AudioDebugStage stage, const QByteArray& data, std::int64_t sampleRate,
                             std::int64_t bitsPerSample, bool isFloat)
{
    // After a stop, or once a stage hit its size limit, its data is dropped without a log line.
    if (m_stopped || m_fullStages.contains(stage)) {
        return;
    }
    const QString stem = fileStem(stage);
    auto it = m_writers.find(stage);
    // Each stage's file is created on its first data, with that call's format; the format
    // arguments of later calls for the stage are not used.
    if (it == m_writers.end()) {
        auto writer = std::make_unique<WavWriter>(filePath(stage), sampleRate, bitsPerSample, isFloat,
                                                  m_maxStageDataSize);
        if (auto opened = writer->open(); !opened) {
            qCCritical(lcAudioDebugger).noquote()
                << QStringLiteral("Failed to create WAV for %1: %2").arg(stem, opened.error());
            // The failed writer is not kept, so the next write for this stage tries to create the
            // file again.
            return;
        }
        it = m_writers.emplace(stage, std::move(writer)).first;
        qCDebug(lcAudioDebugger).noquote() << QStringLiteral("Created WAV file for stage %1").arg(stem);
    }
    switch (it->second->append(data)) {
    case WavWriter::AppendResult::appended:
        break;
    case WavWriter::AppendResult::writeFailed:
        // Only the first write failure of a stage is logged; later appends still try.
        if (m_failedWriteStages.insert(stage).second) {
            qCCritical(lcAudioDebugger).noquote()
                << QStringLiteral("Failed to write WAV for %1: the disk refused the data").arg(stem);
        }
        break;
    case WavWriter::AppendResult::limitReached:
        // The stage is closed to further data, so the limit is logged once.
        m_fullStages.insert(stage);
        qCCritical(lcAudioDebugger).noquote()
            << QStringLiteral(
                   "WAV file for %1 reached the 4 GiB size limit; the rest of this stage is not written")
                   .arg(stem);
        break;
    }
}

QString AudioDebugger::stopNow()
{
    QStringList entries;
    for (auto& [stage, writer] : m_writers) {
        writer->close();
        // Each entry gives the stage and its duration to one decimal, such as "mic_16k: 12.5s".
        entries << fileStem(stage) + QStringLiteral(": ") + QString::asprintf("%.1f", writer->durationSec()) +
                       QLatin1Char('s');
    }
    m_writers.clear();
    // Later writes are dropped, and a second stop finds no writers and logs an empty summary.
    m_stopped = true;
    return entries.join(QStringLiteral(", "));
}

} // namespace velnor
