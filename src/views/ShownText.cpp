#include "views/ShownText.h"

#include <QCoreApplication>
#include <QList>
#include <QRegularExpression>

namespace velnor {
namespace {

// A text made with arguments: the English it is made from, and the text shown for it. A count shows with
// the catalogue's plural forms ("%n minute(s)").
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
};

// What the answer list holds for a question not named yet, and for an answer that failed.
const char* const kAnsweringTitle = QT_TRANSLATE_NOOP("UserText", "Answering...");
constexpr QLatin1String kFailedPrefix("Failed: ");
const char* const kFailedAnswer = QT_TRANSLATE_NOOP("UserText", "Failed: %1");

struct Matcher {
    QRegularExpression pattern;
    const Template* source;
};

const QList<Matcher>& matchers()
{
    static const QList<Matcher> list = [] {
        QList<Matcher> out;
        for (const Template& t : kTemplates) {
            QStringList parts = QString::fromUtf8(t.made).split(QLatin1String("%1"));
            for (QString& part : parts)
                part = QRegularExpression::escape(part);
            const QString expression = parts.join(QLatin1String("(.+)"));
            out.append({QRegularExpression(QLatin1Char('^') + expression + QLatin1Char('$'),
                                           QRegularExpression::DotMatchesEverythingOption),
                        &t});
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
        const QString part = match.captured(1);
        if (m.source->counts) {
            bool ok = false;
            const int n = part.toInt(&ok);
            if (ok)
                return QCoreApplication::translate(kUserTextContext, m.source->shown, nullptr, n);
            continue;
        }
        return QCoreApplication::translate(kUserTextContext, m.source->shown).arg(shownText(part));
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
