// One WAV file being written: a 44-byte header (zero until close() writes the real one) followed by
// the samples exactly as appended. The data size is a 32-bit count, so a file takes at most
// maxDataSize bytes of samples; what would go past that is refused, never wrapped.
//
// Threading: none of its own; its debugger uses it from one thread at a time.
#pragma once

#include "core/Expected.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <memory>

namespace velnor {

class WavWriter {
public:
    static constexpr int kHeaderSize = 44;
    // The RIFF size field holds dataSize + 36, so this is the most samples a WAV file can describe.
    static constexpr std::uint32_t kMaxDataSize = 0xFFFFFFFFu - 36u;

    WavWriter(QString path, std::int64_t sampleRate, std::int64_t bitsPerSample, bool isFloat,
              std::uint32_t maxDataSize = kMaxDataSize);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates or replaces the file with 44 zero bytes and leaves it open after them.
    Expected<void, QString> open();

    enum class AppendResult { appended, writeFailed, limitReached };
    // Writes the bytes at the end. limitReached: they would take the data past maxDataSize, so nothing
    // was written. writeFailed: the disk refused some of them; dataSize counts only what was written.
    AppendResult append(const QByteArray& bytes);

    // Writes the real header at offset 0 and closes the file. Errors are ignored: the file keeps
    // whatever header state it reached.
    void close();

    QByteArray makeHeader() const;

    const QString& path() const { return m_path; }
    std::int64_t sampleRate() const { return m_sampleRate; }
    std::int64_t bitsPerSample() const { return m_bitsPerSample; }
    bool isFloat() const { return m_isFloat; }
    std::uint32_t dataSize() const { return m_dataSize; }
    bool isOpen() const { return m_file != nullptr; }
    // Seconds of audio written: dataSize / (sampleRate × bitsPerSample / 8); 0 for a broken format.
    double durationSec() const;

private:
    QString m_path;
    std::int64_t m_sampleRate;
    std::int64_t m_channels = 1;
    std::int64_t m_bitsPerSample;
    bool m_isFloat;
    std::uint32_t m_maxDataSize;
    std::unique_ptr<QFile> m_file;
    std::uint32_t m_dataSize = 0;
};

} // namespace velnor
