#include "qa/LineReader.h"

#include <algorithm>

namespace velnor {

LineReader::LineReader(qsizetype maxLineBytes)
    : m_maxLineBytes(maxLineBytes)
{}

void LineReader::append(QByteArrayView bytes)
{
    if (m_tooLong) {
        return;
    }
    // Drop what was taken once it is most of the buffer, so the buffer does not grow with the body.
    if (m_position > 0 && m_position * 2 >= m_buffer.size()) {
        m_buffer.remove(0, m_position);
        m_searched = std::max<qsizetype>(m_searched - m_position, 0);
        m_position = 0;
    }
    m_buffer.append(bytes);
}

std::optional<QString> LineReader::nextLine()
{
    if (m_tooLong) {
        return std::nullopt;
    }
    // A line that arrives in many pieces is searched once, not again with every piece.
    const qsizetype end = m_buffer.indexOf('\n', std::max(m_position, m_searched));
    if (end < 0) {
        m_searched = m_buffer.size();
        // A carriage return at the end may be the first half of the line's end, which is not counted.
        const qsizetype partLength = m_buffer.size() - m_position - (m_buffer.endsWith('\r') ? 1 : 0);
        if (partLength > m_maxLineBytes) {
            dropEverything();
        }
        return std::nullopt;
    }
    qsizetype length = end - m_position;
    if (length > 0 && m_buffer.at(end - 1) == '\r') {
        --length;
    }
    if (length > m_maxLineBytes) {
        dropEverything();
        return std::nullopt;
    }
    QString line = QString::fromUtf8(QByteArrayView(m_buffer).sliced(m_position, length));
    m_position = end + 1;
    m_searched = m_position;
    return line;
}

std::optional<QString> LineReader::takeRest()
{
    if (m_tooLong || m_position >= m_buffer.size()) {
        return std::nullopt;
    }
    if (m_buffer.size() - m_position > m_maxLineBytes) {
        dropEverything();
        return std::nullopt;
    }
    QString rest = QString::fromUtf8(QByteArrayView(m_buffer).sliced(m_position));
    m_buffer.clear();
    m_position = 0;
    m_searched = 0;
    return rest;
}

void LineReader::dropEverything()
{
    m_tooLong = true;
    m_buffer = QByteArray();
    m_position = 0;
    m_searched = 0;
}

} // namespace velnor
