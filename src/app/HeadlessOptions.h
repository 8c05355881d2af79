// The command line of `velnor --headless`: one metered listening session without any window.
#pragma once

#include "core/Expected.h"

#include <QStringList>
#include <QUrl>
#include <optional>

namespace velnor {

struct HeadlessOptions {
    // The exit code of a command line that cannot be used (as sysexits' EX_USAGE).
    static constexpr int kUsageExitCode = 64;

    bool headless = false;
    // --help: the usage is shown and nothing else is done, whatever else the line holds.
    bool showHelp = false;
    bool showVersion = false;
    // More on stderr: informational lines (-v) or everything (-vv).
    int verbosity = 0;
    // Answers detected questions by themselves, for this run only (the saved setting is left alone).
    bool autoSolve = false;
    // One JSON object per line on stdout instead of text.
    bool json = false;
    // The meeting language for this run only (lower case), instead of the saved one.
    std::optional<QString> language;
    // A velnor://auth#... callback to sign in with before the session starts, given on the command line.
    std::optional<QUrl> callbackURL;
    // Where to read the callback from instead: a file, or "-" for the first line of stdin.
    std::optional<QString> callbackSource;

    // Reads the arguments after the program name (QCommandLineParser); an unknown argument is an error
    // with its text.
    static Expected<HeadlessOptions, QString> parse(const QStringList& arguments);
    // A callback link as given by the user (surrounding white space and quotes are dropped).
    static Expected<QUrl, QString> parseCallback(const QString& text);
    static QString usage();
};

} // namespace velnor
