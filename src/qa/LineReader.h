// Cuts a response body into text lines as its bytes arrive. A line ends at a line feed; a carriage
// return right before it is dropped too. Lines are UTF-8, and a character split across two pieces
// of the body is put back together. A line may be given a maximum length: a longer one (even one
// that never ends) is not kept, and no line is given after it.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <limits>
#include <optional>

namespace velnor {

class LineReader {
public:
    explicit LineReader(qsizetype maxLineBytes = std::numeric_limits<qsizetype>::max());

    void append(QByteArrayView bytes);
    // The next complete line, if one has arrived.
    std::optional<QString> nextLine();
    // Once the body has ended: the last line when it had no line feed of its own.
    std::optional<QString> takeRest();
    // True once a line longer than the maximum has arrived, or has begun to.
    bool lineTooLong() const { return m_tooLong; }

private:
    void dropEverything();

    qsizetype m_maxLineBytes;
    QByteArray m_buffer;
    qsizetype m_position = 0; // start of the first line not yet taken
    qsizetype m_searched = 0; // the buffer up to here holds no line feed after m_position
    bool m_tooLong = false;
};

} // namespace velnor
