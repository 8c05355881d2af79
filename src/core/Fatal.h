// Ending the process at once on a broken installation, with a message that reaches the log and stderr.
#pragma once

#include <QLoggingCategory>
#include <QString>

namespace velnor {

[[noreturn]] void fatalExit(const QLoggingCategory& category, const QString& message);

} // namespace velnor
