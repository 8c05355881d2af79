/*
 * Writes a mono PCM or float WAV file. open() reserves the 44-byte header with zeros, append()
 * adds sample bytes while counting them against the data limit, and close() rewinds to offset 0 to
 * write the header built from the final count. append() also works when no file is open; it then
 * only counts, so dataSize and durationSec still reflect what was offered.
 */
#include "audio/WavWriter.h"

#include <QtEndian>

namespace velnor {

namespace {

void putU32(QByteArray& out, int offset, std::uint32_t value)
{
    qToLittleEndian<quint32>(value, out.data() + offset);
}

void putU16(QByteArray& out, int offset, std::uint16_t value)
{
    qToLittleEndian<quint16>(value, out.data() + offset);
}

} // namespace

WavWriter::WavWriter(QString path, std::int64_t sampleRate, std::int64_t bitsPerSample, bool isFloat,
                     std::uint32_t maxDataSize)
    : m_path(std::move(path))
    , m_sampleRate(sampleRate)
    , m_bitsPerSample(bitsPerSample)
    , m_isFloat(isFloat)
    , m_maxDataSize(std::min(maxDataSize, kMaxDataSize))
{}

WavWriter::~WavWriter() = default;

Expected<void, QString> WavWriter::open()
{
    auto file = std::make_unique<QFile>(m_path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return unexpected(file->errorString());
    }
    const QByteArray zeros(kHeaderSize, '\0');
    if (file->write(zeros) != kHeaderSize || !file->seek(kHeaderSize)) {
        return unexpected(file->errorString());
    }
    m_file = std::move(file);
    return {};
}

WavWriter::AppendResult WavWriter::append(const QByteArray& bytes)
{
    const auto size = static_cast<std::uint64_t>(bytes.size());
    // m_dataSize never exceeds m_maxDataSize, so the subtraction cannot wrap. A 100-byte append
    // with 60 bytes left is refused whole rather than cut.
    if (size > static_cast<std::uint64_t>(m_maxDataSize - m_dataSize)) {
        return AppendResult::limitReached;
    }
    if (!m_file) {
        m_dataSize += static_cast<std::uint32_t>(size);
        return AppendResult::appended;
    }
    const qint64 written = m_file->write(bytes);
    // A failed write returns -1, which must not be added to the unsigned count.
    if (written > 0) {
        m_dataSize += static_cast<std::uint32_t>(written);
    }
    // A short write counts its bytes yet still reports writeFailed.
    return written == bytes.size() ? AppendResult::appended : AppendResult::writeFailed;
}

void WavWriter::close()
{
    if (!m_file) {
        return;
    }
    // If the seek fails, the file keeps its zero header.
    if (m_file->seek(0)) {
        m_file->write(makeHeader());
    }
    m_file->close();
    m_file.reset();
}

QByteArray WavWriter::makeHeader() const
{
    QByteArray header(kHeaderSize, '\0');
    const auto bytesPerSample = static_cast<std::uint32_t>(m_bitsPerSample / 8);
    header.replace(0, 4, "RIFF");
    // The RIFF size covers everything after its own 8 bytes: the 36 remaining header bytes plus
    // the data.
    putU32(header, 4, m_dataSize + 36u);
    header.replace(8, 4, "WAVE");
    header.replace(12, 4, "fmt ");
    putU32(header, 16, 16);
    putU16(header, 20, m_isFloat ? 3 : 1);
    putU16(header, 22, static_cast<std::uint16_t>(m_channels));
    putU32(header, 24, static_cast<std::uint32_t>(m_sampleRate));
    // With m_channels fixed at 1, byte rate and block align are per sample: 16 kHz at 16 bits
    // gives 32000 and 2.
    putU32(header, 28, static_cast<std::uint32_t>(m_sampleRate) * bytesPerSample);
    putU16(header, 32, static_cast<std::uint16_t>(bytesPerSample));
    putU16(header, 34, static_cast<std::uint16_t>(m_bitsPerSample));
    header.replace(36, 4, "data");
    putU32(header, 40, m_dataSize);
    return header;
}

double WavWriter::durationSec() const
{
    // Example: 64000 bytes at 16000 Hz and 16 bits is 64000 / 32000 = 2.0 seconds.
    const std::int64_t bytesPerSecond = m_sampleRate * m_bitsPerSample / 8;
    if (bytesPerSecond <= 0) {
        return 0.0;
    }
    return static_cast<double>(m_dataSize) / static_cast<double>(bytesPerSecond);
}

} // namespace velnor
