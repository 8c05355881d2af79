/*
 * Logs the message, copies it to stderr unless the sink already writes there, flushes both streams
 * and ends through _Exit, skipping atexit handlers.
 */
#include "core/Fatal.h"

#include "core/LogSink.h"

#include <cstdio>
#include <cstdlib>

namespace velnor {

void fatalExit(const QLoggingCategory& category, const QString& message)
{
    qCCritical(category).noquote() << message;
    if (!log::sinkWritesToStderr()) {
        std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    }
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(EXIT_FAILURE);
}

} // namespace velnor
