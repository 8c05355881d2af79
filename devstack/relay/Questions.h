// Reading questions out of transcript text, for the offline answer engine: whether a line reads
// as a question, the title it gets, and the newest question not answered yet.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace velnor::devstack {

bool readsAsQuestion(const QString& line);
// "so, what is a mutex?" → "What is a mutex"
QString questionTitle(const QString& line);
// The newest line of context that reads as a question and whose title is not among titles.
std::optional<QString> openQuestion(const QString& context, const QStringList& titles);

} // namespace velnor::devstack
