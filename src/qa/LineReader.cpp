#include "qa/LineReader.h"

namespace velnor {

void LineReader::append(QByteArrayView bytes)
{
    // Drop what was taken once it is most of the buffer, so the buffer does not grow with the body.
    if (m_position > 0 && m_position * 2 >= m_buffer.size()) {
        m_buffer.remove(0, m_position);
        m_position = 0;
    }
    m_buffer.append(bytes);
}

std::optional<QString> LineReader::nextLine()
{
    const qsizetype end = m_buffer.indexOf('\n', m_position);
    if (end < 0) {
        return std::nullopt;
    }
    qsizetype length = end - m_position;
    if (length > 0 && m_buffer.at(end - 1) == '\r') {
        --length;
    }
    QString line = QString::fromUtf8(QByteArrayView(m_buffer).sliced(m_position, length));
    m_position = end + 1;
    return line;
}

std::optional<QString> LineReader::takeRest()
{
    if (m_position >= m_buffer.size()) {
        return std::nullopt;
    }
    QString rest = QString::fromUtf8(QByteArrayView(m_buffer).sliced(m_position));
    m_buffer.clear();
    m_position = 0;
    return rest;
}

} // namespace velnor
