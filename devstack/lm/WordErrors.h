// How far a transcript is from what was said: the words to insert, delete or replace to turn one word
// list into the other (word-level edit distance, the numerator of a word error rate).
#pragma once

#include <QList>
#include <QStringList>
#include <algorithm>

namespace velnor::devstack {

inline int wordErrors(const QStringList& said, const QStringList& heard)
{
    QList<int> row(heard.size() + 1);
    for (qsizetype j = 0; j <= heard.size(); ++j) {
        row[j] = int(j);
    }
    for (qsizetype i = 1; i <= said.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= heard.size(); ++j) {
            const int above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (said[i - 1] == heard[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[heard.size()];
}

} // namespace velnor::devstack
