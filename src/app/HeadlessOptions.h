// The command line of `velnor --headless`: one metered listening session without any window.
#pragma once

#include "core/Expected.h"

#include <QStringList>
#include <QUrl>

#include <optional>

namespace velnor {

struct HeadlessOptions {
    bool headless = false;
    // Answers detected questions by themselves, for this run only (the saved setting is left alone).
    bool autoSolve = false;
    // One JSON object per line on stdout instead of text.
    bool json = false;
    // A velnor://auth#... callback to sign in with before the session starts.
    std::optional<QUrl> callbackURL;

    // Reads the arguments after the program name; an unknown argument is an error with its text.
    static Expected<HeadlessOptions, QString> parse(const QStringList& arguments);
    static QString usage();
};

} // namespace velnor
