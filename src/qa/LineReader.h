// Cuts a response body into text lines as its bytes arrive. A line ends at a line feed; a carriage
// return right before it is dropped too. Lines are UTF-8, and a character split across two pieces
// of the body is put back together.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace velnor {

class LineReader {
public:
    void append(QByteArrayView bytes);
    // The next complete line, if one has arrived.
    std::optional<QString> nextLine();
    // Once the body has ended: the last line when it had no line feed of its own.
    std::optional<QString> takeRest();

private:
    QByteArray m_buffer;
    qsizetype m_position = 0; // start of the first line not yet taken
};

} // namespace velnor
