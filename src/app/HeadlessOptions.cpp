/*
 * Turns the headless command line into HeadlessOptions. A CommandLine is built with this mode's
 * extra options and parsed, and help cuts everything short. A line that cannot be parsed gets a
 * specific message. Then the flags, the languages and the sign-in link are checked in turn.
 * parseCallback serves the --sign-in value and the positional arguments, and HeadlessSession uses
 * it for links read from a file or stdin. Its errors never show the URL fragment.
 */
#include "app/HeadlessOptions.h"

#include "app/CommandLine.h"

#include <QRegularExpression>
#include <optional>

namespace velnor {

Expected<QUrl, QString> HeadlessOptions::parseCallback(const QString& text)
{
    QString link = text.trimmed();
    // A link copied with the quotes around it.
    for (const QChar quote : {QLatin1Char('\''), QLatin1Char('"')}) {
        // The size check stops a lone quote character, which both starts and ends with itself,
        // from being taken as a pair.
        if (link.size() >= 2 && link.startsWith(quote) && link.endsWith(quote)) {
            link = link.mid(1, link.size() - 2).trimmed();
        }
    }
    const QUrl url(link, QUrl::StrictMode);
    // The scheme is checked on the text itself and without regard to case, because a strictly
    // valid URL of another scheme must still be refused.
    if (!link.startsWith(QLatin1String("velnor:"), Qt::CaseInsensitive) || !url.isValid()) {
        // The fragment holds the tokens: never repeated in an error.
        const QString shown =
            url.isValid() ? url.toString(QUrl::RemoveFragment) : link.section(QLatin1Char('#'), 0, 0);
        return unexpected(
            QStringLiteral("Not a sign-in link (velnor://auth#...): \"%1\"").arg(shown.left(80)));
    }
    return url;
}

Expected<HeadlessOptions, QString> HeadlessOptions::parse(const QStringList& arguments)
{
    // Only lower-case letters are allowed, because the value is lowered before matching. The code
    // is 2 or 3 letters, then any number of parts of 2 to 8 letters or digits after "-" or "_":
    // "zh-hant" and "pt_br" pass, "english" fails.
    static const QRegularExpression languageCode(QStringLiteral("^[a-z]{2,3}([-_][a-z0-9]{2,8})*$"));
    const QString language = QStringLiteral("language");
    const QString signIn = QStringLiteral("sign-in");
    CommandLine line({QCommandLineOption(QStringLiteral("headless")),
                      QCommandLineOption(QStringLiteral("auto-solve")),
                      QCommandLineOption(QStringLiteral("json")),
                      QCommandLineOption(language, QString(), QStringLiteral("CODE")),
                      QCommandLineOption(signIn, QString(), QStringLiteral("FILE"))});
    const bool readable = line.parse(arguments);

    HeadlessOptions options;
    // Help is checked before the parse result, so even a line that cannot be parsed shows help,
    // and no other field is filled in.
    if (line.helpRequested()) {
        options.showHelp = true;
        return options;
    }
    if (!readable) {
        // An unknown option is reported first. A missing value comes next, found by the option
        // being the last argument, as in "--headless --language".
        if (const QString unknown = line.unknownOption(); !unknown.isEmpty()) {
            return unexpected(QStringLiteral("Unknown argument: %1").arg(unknown));
        }
        if (line.endsWithOption(language)) {
            return unexpected(QStringLiteral("--language needs a language code, for example --language en"));
        }
        if (line.endsWithOption(signIn)) {
            return unexpected(QStringLiteral("--sign-in needs a file, or - for standard input"));
        }
        // Any other failure falls back to the parser's own message.
        return unexpected(line.errorText());
    }

    options.headless = line.isSet(QStringLiteral("headless"));
    options.showVersion = line.versionRequested();
    options.verbosity = line.verbosity();
    options.autoSolve = line.isSet(QStringLiteral("auto-solve"));
    options.json = line.isSet(QStringLiteral("json"));
    // Given more than once, the last language counts; each must be one.
    for (const QString& given : line.values(language)) {
        // The value is trimmed and lowered before the check, so " EN " is stored as "en".
        const QString value = given.trimmed().toLower();
        if (!languageCode.match(value).hasMatch()) {
            return unexpected(
                QStringLiteral("Not a language code: \"%1\" (for example en, de, zh)").arg(value.left(40)));
        }
        options.language = value;
    }

    // One sign-in link at most: after --sign-in (a link, a file, or - for stdin), or as an argument.
    auto setCallbackOnce = [&options]() -> std::optional<QString> {
        if (options.callbackURL || options.callbackSource) {
            return QStringLiteral("Only one sign-in link can be given");
        }
        return std::nullopt;
    };
    for (const QString& value : line.values(signIn)) {
        if (const auto twice = setCallbackOnce()) {
            return unexpected(*twice);
        }
        // A value that looks like a link is parsed now. Any other non-empty value, "-" included,
        // is kept as a source and read later by the session.
        if (value.startsWith(QLatin1String("velnor:"), Qt::CaseInsensitive)) {
            auto url = parseCallback(value);
            if (!url) {
                return unexpected(url.error());
            }
            options.callbackURL = *url;
        } else if (value.isEmpty()) {
            return unexpected(QStringLiteral("--sign-in needs a file, or - for standard input"));
        } else {
            options.callbackSource = value;
        }
    }
    // Positional arguments are handled after all the --sign-in values, so a link argument next to
    // --sign-in trips the once-only check here.
    for (const QString& argument : line.positionalArguments()) {
        if (!argument.startsWith(QLatin1String("velnor:"), Qt::CaseInsensitive)) {
            // Whatever follows a "#" may be a token pasted in the wrong place.
            return unexpected(
                QStringLiteral("Unknown argument: %1").arg(argument.section(QLatin1Char('#'), 0, 0)));
        }
        if (const auto twice = setCallbackOnce()) {
            return unexpected(*twice);
        }
        auto url = parseCallback(argument);
        if (!url) {
            return unexpected(url.error());
        }
        options.callbackURL = *url;
    }
    return options;
}

// The exit codes it lists are kUsageExitCode (64) and the 0, 1 and 2 that HeadlessSession::run
// returns.
QString HeadlessOptions::usage()
{
    return QStringLiteral(
        "Usage: velnor [-v] [URL]\n"
        "       velnor --headless [--language CODE] [--auto-solve] [--json] [-v] [--sign-in FILE|-]\n"
        "       velnor --version | --help\n"
        "\n"
        "velnor [URL] runs the app: three panels above the other windows (an X11 session is needed for\n"
        "the panels, the global hotkeys and screenshots). One instance runs per user: a later start hands\n"
        "its URL to the running one and exits.\n"
        "  URL                the velnor://auth#... sign-in link the web site opens after a browser sign-in\n"
        "                     (the desktop passes it); a running instance takes it and signs in\n"
        "  -v, -vv            more log lines on stderr (info, debug); VELNOR_LOG=info|debug does the same\n"
        "Ctrl+C, SIGTERM, the end of the desktop session and the Close button quit; an open session is\n"
        "ended first (at most 2.5 s).\n"
        "\n"
        "velnor --headless runs one metered listening session without any window.\n"
        "  --sign-in -        sign in first with the velnor://auth#... link read from the first line of "
        "stdin\n"
        "  --sign-in FILE     ... or from a file (otherwise the stored sign-in is used)\n"
        "  velnor://auth#...  the link as an argument works too, but every user of the machine can read it\n"
        "                     with ps: prefer --sign-in\n"
        "  --language CODE    the meeting language for this run only (en, de, zh, ...); the saved one is "
        "kept\n"
        "  --auto-solve       answer detected questions by themselves, for this run only\n"
        "  --json             print one JSON object per line\n"
        "  -v, -vv            more log lines on stderr (info, debug)\n"
        "Commands on stdin, one a line: solve, screenshot, pause, resume, stop.\n"
        "End of input, Ctrl+C or SIGTERM ends the session.\n"
        "Exit codes: 0 clean end, 1 the session could not start or the server ended it, 2 not signed in,\n"
        "64 a command line that cannot be used.");
}

} // namespace velnor
