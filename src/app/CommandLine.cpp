/*
 * Wraps a QCommandLineParser that is preset with the help, version and verbose options. parse
 * keeps the raw arguments so that endsWithOption can look at the last one, and the query methods
 * read the parser's results.
 */
#include "app/CommandLine.h"

namespace velnor {

CommandLine::CommandLine(const QList<QCommandLineOption>& options)
{
    // -vv is -v twice.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    m_parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
    m_parser.addOption(QCommandLineOption(QStringLiteral("version")));
    m_parser.addOption(QCommandLineOption(QStringList{QStringLiteral("v"), QStringLiteral("verbose")}));
    m_parser.addOptions(options);
}

bool CommandLine::parse(const QStringList& arguments)
{
    m_arguments = arguments;
    // The parser treats the first entry as the program name, so one is put in front.
    return m_parser.parse(QStringList{QStringLiteral("velnor")} + arguments);
}

int CommandLine::verbosity() const
{
    int count = 0;
    // optionNames lists an option once for each time it occurs, so "-vv", split as compacted short
    // options, gives two entries.
    for (const QString& name : m_parser.optionNames()) {
        if (name == QLatin1String("v") || name == QLatin1String("verbose")) {
            ++count;
        }
    }
    return count;
}

QString CommandLine::unknownOption() const
{
    const QStringList unknown = m_parser.unknownOptionNames();
    if (unknown.isEmpty()) {
        return {};
    }
    const QString name = unknown.first().section(QLatin1Char('#'), 0, 0);
    // A one-letter name gets one dash, so "x#tok" becomes "-x" and "colour" becomes "--colour".
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

bool CommandLine::endsWithOption(const QString& name) const
{
    return !m_arguments.isEmpty() && m_arguments.last() == QStringLiteral("--") + name;
}

} // namespace velnor
