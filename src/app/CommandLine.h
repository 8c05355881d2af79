// How velnor reads its two command lines, the app's and the one of --headless, with
// QCommandLineParser: the options both take (help, version, verbosity), and the words an error uses
// for an option that cannot be used.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

namespace velnor {

class CommandLine {
public:
    // The options of one mode besides those both take.
    explicit CommandLine(const QList<QCommandLineOption>& options = {});

    // Reads the arguments after the program name; false when they cannot be used as they are.
    bool parse(const QStringList& arguments);

    bool isSet(const QString& name) const { return m_parser.isSet(name); }
    QStringList values(const QString& name) const { return m_parser.values(name); }
    QStringList positionalArguments() const { return m_parser.positionalArguments(); }

    // --help or -h, whatever else the line holds.
    bool helpRequested() const { return isSet(QStringLiteral("help")); }
    bool versionRequested() const { return isSet(QStringLiteral("version")); }
    // How often -v (or --verbose) was given; -vv counts twice.
    int verbosity() const;

    // The first option that is none of this command line's, as it was typed ("--name" or "-n"),
    // without its value or whatever follows a "#" (a token pasted in the wrong place); empty when
    // every option was known.
    QString unknownOption() const;
    // Whether the line ends with the option --name: one that needs a value then has none (the parser
    // takes whatever follows such an option as its value).
    bool endsWithOption(const QString& name) const;
    // The parser's own text for what went wrong.
    QString errorText() const { return m_parser.errorText(); }

private:
    QCommandLineParser m_parser;
    QStringList m_arguments;
};

} // namespace velnor
