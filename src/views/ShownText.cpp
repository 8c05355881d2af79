#include "views/ShownText.h"

#include <QCoreApplication>
#include <QList>
#include <QRegularExpression>

namespace velnor {
namespace {

// A text made with arguments: the English it is made from, and the text shown for it. A count shows with
// the catalogue's plural forms ("%n minute(s)"). A template has at most two arguments, %1 and %2.
struct Template {
    const char* made;
    const char* shown;
    bool counts = false;
};

// Templates of texts made in English by the services; the fixed texts among them are marked where they are
// made. The session's alerts are listed here whole. The first that matches the whole text is taken: a
// template that wraps a text made from another comes before that one.
const Template kTemplates[] = {
    {"%1 You are still signed in as before.",
     QT_TRANSLATE_NOOP("UserText", "%1 You are still signed in as before.")},
    {"You have about %1 minutes left.", QT_TRANSLATE_N_NOOP("UserText", "You have about %n minute(s) left."),
     true},
    {"Error: %1", QT_TRANSLATE_NOOP("UserText", "Error: %1")},
    {"Login failed: %1", QT_TRANSLATE_NOOP("UserText", "Login failed: %1")},
    {"Connection failed: %1", QT_TRANSLATE_NOOP("UserText", "Connection failed: %1")},
    {"Network error: %1", QT_TRANSLATE_NOOP("UserText", "Network error: %1")},
    {"Unsupported ASR provider/model: %1",
     QT_TRANSLATE_NOOP("UserText", "Unsupported ASR provider/model: %1")},
    {"Audio capture error: %1", QT_TRANSLATE_NOOP("UserText", "Audio capture error: %1")},
    {"Invalid configuration: %1", QT_TRANSLATE_NOOP("UserText", "Invalid configuration: %1")},
    {"Could not read the reply: %1", QT_TRANSLATE_NOOP("UserText", "Could not read the reply: %1")},
    {"Request failed (%1): %2", QT_TRANSLATE_NOOP("UserText", "Request failed (%1): %2")},
    {"Screenshot too large (%1 bytes), limit %2",
     QT_TRANSLATE_NOOP("UserText", "Screenshot too large (%1 bytes), limit %2")},
    {"The server answered with status %1.",
     QT_TRANSLATE_NOOP("UserText", "The server answered with status %1.")},
};

// The session's fixed alert texts.
[[maybe_unused]] const char* const kSessionTexts[] = {
    QT_TRANSLATE_NOOP("UserText", "Low Time Balance"),
    QT_TRANSLATE_NOOP("UserText", "Unable to Start"),
    QT_TRANSLATE_NOOP("UserText", "Your time balance is insufficient. Please upgrade or wait for renewal."),
    QT_TRANSLATE_NOOP("UserText", "Session Ended"),
    QT_TRANSLATE_NOOP("UserText", "Lost connection to the server."),
    QT_TRANSLATE_NOOP("UserText", "Your time quota has been exhausted."),
    QT_TRANSLATE_NOOP("UserText", "The session was ended by the server."),
    // An answer stopped on the way out, as the solve flows report it.
    QT_TRANSLATE_NOOP("UserText", "Operation canceled"),
};

// What the answer list holds for a question not named yet, and for an answer that failed.
const char* const kAnsweringTitle = QT_TRANSLATE_NOOP("UserText", "Answering...");
constexpr QLatin1String kFailedPrefix("Failed: ");
const char* const kFailedAnswer = QT_TRANSLATE_NOOP("UserText", "Failed: %1");

// A template as a pattern: each %N a group, in the order the text has them.
struct Matcher {
    QRegularExpression pattern;
    QList<int> argumentOf; // group i + 1 holds argument argumentOf[i] (1 for %1)
    const Template* source;
};

const QList<Matcher>& matchers()
{
    static const QList<Matcher> list = [] {
        static const QRegularExpression placeholder(QStringLiteral("%([12])")); // at most two
        QList<Matcher> out;
        for (const Template& t : kTemplates) {
            const QString made = QString::fromUtf8(t.made);
            Matcher m{{}, {}, &t};
            QString expression = QStringLiteral("^");
            qsizetype from = 0;
            for (auto it = placeholder.globalMatch(made); it.hasNext();) {
                const QRegularExpressionMatch found = it.next();
                expression += QRegularExpression::escape(made.mid(from, found.capturedStart() - from)) +
                              QStringLiteral("(.+)");
                m.argumentOf.append(found.captured(1).toInt());
                from = found.capturedEnd();
            }
            expression += QRegularExpression::escape(made.mid(from)) + u'$';
            m.pattern = QRegularExpression(expression, QRegularExpression::DotMatchesEverythingOption);
            out.append(m);
        }
        return out;
    }();
    return list;
}

} // namespace

QString shownText(const QString& english)
{
    if (english.isEmpty())
        return english;
    const QByteArray key = english.toUtf8();
    const QString fixed = QCoreApplication::translate(kUserTextContext, key.constData());
    if (fixed != english)
        return fixed;
    for (const Matcher& m : matchers()) {
        const QRegularExpressionMatch match = m.pattern.match(english);
        if (!match.hasMatch())
            continue;
        if (m.source->counts) {
            bool ok = false;
            const int n = match.captured(1).toInt(&ok);
            if (ok)
                return QCoreApplication::translate(kUserTextContext, m.source->shown, nullptr, n);
            continue;
        }
        QStringList arguments(m.argumentOf.size());
        for (qsizetype i = 0; i < m.argumentOf.size(); ++i)
            arguments[m.argumentOf.at(i) - 1] = shownText(match.captured(int(i) + 1));
        const QString shown = QCoreApplication::translate(kUserTextContext, m.source->shown);
        return arguments.size() == 1 ? shown.arg(arguments.at(0))
                                     : shown.arg(arguments.at(0), arguments.at(1));
    }
    return english;
}

QString shownQuestionTitle(const QString& title)
{
    if (title == QLatin1String(kAnsweringTitle))
        return QCoreApplication::translate(kUserTextContext, kAnsweringTitle);
    return title;
}

QString shownAnswer(const QString& prose)
{
    if (!prose.startsWith(kFailedPrefix))
        return prose;
    return QCoreApplication::translate(kUserTextContext, kFailedAnswer)
        .arg(shownText(prose.mid(kFailedPrefix.size())));
}

} // namespace velnor
