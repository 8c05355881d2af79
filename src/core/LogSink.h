// The process's log sink: every qC* line goes to the systemd journal (PRIORITY, SUBSYSTEM and
// CATEGORY fields) and to stderr when there is no journal or stderr is a terminal.
#pragma once

#include <QString>

namespace velnor::log {

enum class SinkMode { Journal, Stderr, JournalAndStderr };

// Installs the sink as Qt's message handler. Call once, early in main().
void installSink();
void installSink(SinkMode mode);

// Whether the installed handler (ours or Qt's default) writes lines to stderr.
bool sinkWritesToStderr();

// Splits "com.velnor.stt.ASRClient" into subsystem "com.velnor.stt" and category "ASRClient".
struct CategoryName {
    QString subsystem;
    QString category;
};
CategoryName splitCategory(const char* qtCategory);

} // namespace velnor::log
