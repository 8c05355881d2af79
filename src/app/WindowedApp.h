// `velnor [URL]`: the app with its panels. One instance per user; a later start hands its URL (a
// sign-in callback) to the running one and exits.
#pragma once

#include "core/Expected.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace velnor {

struct WindowedOptions {
    // --help: the usage is shown and nothing else is done, whatever else the line holds.
    bool showHelp = false;
    bool showVersion = false;
    // More on stderr: informational lines (-v) or everything (-vv).
    int verbosity = 0;
    // What the desktop asked this start to open: a velnor://auth#... callback, as given.
    std::optional<QString> openRequest;

    // Reads the arguments after the program name (QCommandLineParser); an unknown option is an error
    // with its text.
    static Expected<WindowedOptions, QString> parse(const QStringList& arguments);
};

// What stops the windowed app before it starts: no display at all. Empty when it can start.
QString windowedStartProblem();

// Runs the app until it quits; returns the process exit code. Needs the QGuiApplication.
int runWindowedApp(const WindowedOptions& options);

} // namespace velnor
