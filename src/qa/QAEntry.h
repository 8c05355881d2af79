// One question of the current listening session with its answer, as the answer list shows it.
#pragma once

#include <QString>
#include <QUuid>
#include <optional>

namespace velnor {

struct QAEntry {
    QUuid id;                            // made when the entry is started
    QString title;                       // "Answering..." until the relay names the question
    std::optional<QString> questionBody; // the question as the relay restated it, when it did
    QString answerText;                  // the answer's prose; empty while nothing has arrived
    std::optional<QString> codeBlock;    // the answer's code, when it has any

    friend bool operator==(const QAEntry&, const QAEntry&) = default;
};

} // namespace velnor
