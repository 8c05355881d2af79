// The process's log sink: qC* lines go to the systemd journal (PRIORITY, SUBSYSTEM and CATEGORY
// fields) and to stderr when there is no journal or stderr is a terminal. Stderr carries warnings and
// errors only unless a lower level is asked for (VELNOR_LOG or setStderrLevel); the journal carries
// info and above, and debug lines too once debug is asked for.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace velnor::log {

enum class SinkMode { Journal, Stderr, JournalAndStderr };

// Installs the sink as Qt's message handler. Call once, early in main().
void installSink();
void installSink(SinkMode mode);

// The lowest level written to stderr. installSink() takes it from the environment variable
// VELNOR_LOG (debug, info, warning, error), else warnings.
void setStderrLevel(QtMsgType level);
QtMsgType stderrLevel();
// The lowest level written to the journal: debug while stderr takes debug, else info. Debug lines
// hold the user's private text (what was said, asked and answered).
QtMsgType journalLevel();
// "debug", "info", "warning" (or "warn"), "error" (or "critical"), any case; nothing for other text.
std::optional<QtMsgType> parseLevel(const QString& text);

// Whether the installed handler (ours or Qt's default) writes lines to stderr.
bool sinkWritesToStderr();

// Splits "com.velnor.stt.ASRClient" into subsystem "com.velnor.stt" and category "ASRClient".
struct CategoryName {
    QString subsystem;
    QString category;
};
CategoryName splitCategory(const char* qtCategory);

} // namespace velnor::log
