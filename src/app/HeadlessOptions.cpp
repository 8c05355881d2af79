#include "app/HeadlessOptions.h"

namespace velnor {

Expected<HeadlessOptions, QString> HeadlessOptions::parse(const QStringList& arguments)
{
    HeadlessOptions options;
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--headless")) {
            options.headless = true;
        } else if (argument == QLatin1String("--auto-solve")) {
            options.autoSolve = true;
        } else if (argument == QLatin1String("--json")) {
            options.json = true;
        } else if (argument.startsWith(QLatin1String("velnor:"), Qt::CaseInsensitive)) {
            const QUrl url(argument, QUrl::StrictMode);
            if (!url.isValid()) {
                return unexpected(QStringLiteral("Not a valid callback URL: %1").arg(url.toString(QUrl::RemoveFragment)));
            }
            options.callbackURL = url;
        } else {
            return unexpected(QStringLiteral("Unknown argument: %1").arg(argument));
        }
    }
    return options;
}

QString HeadlessOptions::usage()
{
    return QStringLiteral(
        "Usage: velnor --headless [--auto-solve] [--json] [velnor://auth#...]\n"
        "Runs one metered listening session without any window.\n"
        "  velnor://auth#...  sign in with this callback URL first (otherwise the stored sign-in is used)\n"
        "  --auto-solve       answer detected questions by themselves, for this run only\n"
        "  --json             print one JSON object per line\n"
        "Commands on stdin, one a line: solve, screenshot, pause, resume, stop.\n"
        "End of input, Ctrl+C or SIGTERM ends the session.");
}

} // namespace velnor
