/*
 * Picks out transcript lines that read as questions and gives each a short title. meaningfulWords
 * strips leading filler words. readsAsQuestion needs at least three words after that, and either a
 * trailing question mark or a question-opening first word. questionTitle joins the remaining
 * words, trims them and caps their length. openQuestion walks the context from its last line back
 * and returns the first question whose title, compared case-insensitively, is not among the titles
 * given, so a question already answered is not reopened.
 */
#include "relay/Questions.h"

#include <QRegularExpression>
#include <QSet>

namespace velnor::devstack {

namespace {
const QSet<QString> kFillers{QStringLiteral("so"),    QStringLiteral("okay"), QStringLiteral("ok"),
                             QStringLiteral("and"),   QStringLiteral("um"),   QStringLiteral("uh"),
                             QStringLiteral("well"),  QStringLiteral("now"),  QStringLiteral("alright"),
                             QStringLiteral("right"), QStringLiteral("then")};
const QSet<QString> kOpeners{
    QStringLiteral("what"),    QStringLiteral("why"),       QStringLiteral("how"),
    QStringLiteral("when"),    QStringLiteral("where"),     QStringLiteral("who"),
    QStringLiteral("which"),   QStringLiteral("can"),       QStringLiteral("could"),
    QStringLiteral("would"),   QStringLiteral("should"),    QStringLiteral("is"),
    QStringLiteral("are"),     QStringLiteral("do"),        QStringLiteral("does"),
    QStringLiteral("did"),     QStringLiteral("explain"),   QStringLiteral("describe"),
    QStringLiteral("compare"), QStringLiteral("implement"), QStringLiteral("write"),
    QStringLiteral("design"),  QStringLiteral("tell")};
constexpr int kMaxTitle = 80;

// The words of a line without leading fillers ("so, um, what ..." → "what ...").
QStringList meaningfulWords(const QString& line)
{
    // simplified() collapses runs of whitespace, so a single-space split yields every word.
    QStringList words = line.simplified().split(u' ', Qt::SkipEmptyParts);
    while (!words.isEmpty()) {
        QString word = words.first().toLower();
        // Punctuation is stripped only for the comparison ("so," matches "so"); the words returned
        // keep theirs.
        word.remove(QRegularExpression(QStringLiteral("[,.;:!]+$")));
        if (!kFillers.contains(word)) {
            break;
        }
        words.removeFirst();
    }
    return words;
}
} // namespace

bool readsAsQuestion(const QString& line)
{
    const QStringList words = meaningfulWords(line);
    // Fewer than three meaningful words is never a question, even with a question mark: "so, why?"
    // is false.
    if (words.size() < 3) {
        return false;
    }
    QString first = words.first().toLower();
    // Only letters and apostrophes are kept, so "What," or a quoted "How" still match an opener.
    first.remove(QRegularExpression(QStringLiteral("[^a-z']")));
    // The question mark is checked on the raw line, so a line like "the build failed again?"
    // counts.
    return line.trimmed().endsWith(u'?') || kOpeners.contains(first);
}

QString questionTitle(const QString& line)
{
    QString title = meaningfulWords(line).join(u' ');
    title.remove(QRegularExpression(QStringLiteral("[\\s?.!,;:]+$")));
    if (title.size() > kMaxTitle) {
        // lastIndexOf searches back from index 80 for a space. A break after index 20 is kept;
        // otherwise, and when cut is -1 because there is no space, the title is cut hard at 80
        // characters.
        const int cut = int(title.lastIndexOf(u' ', kMaxTitle));
        title = title.left(cut > 20 ? cut : kMaxTitle);
    }
    if (!title.isEmpty()) {
        // Only the first character is upper-cased; the rest keeps its case.
        title[0] = title[0].toUpper();
    }
    return title;
}

std::optional<QString> openQuestion(const QString& context, const QStringList& titles)
{
    QSet<QString> answered;
    for (const QString& title : titles) {
        // Given titles are trimmed and lower-cased, and candidates are lower-cased too, so "What
        // is a mutex" matches "what is a mutex ".
        answered.insert(title.trimmed().toLower());
    }
    const QStringList lines = context.split(u'\n');
    // Newest line first: the latest unanswered question wins.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (readsAsQuestion(*it) && !answered.contains(questionTitle(*it).toLower())) {
            // Returns the whole line, fillers included, not its title.
            return it->simplified();
        }
    }
    return std::nullopt;
}

} // namespace velnor::devstack
