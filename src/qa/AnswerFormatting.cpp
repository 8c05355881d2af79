#include "qa/AnswerFormatting.h"

#include <QRegularExpression>
#include <QStringList>
#include <QStringView>

namespace velnor {

namespace {

// Three backticks, an optional language tag, optional white space and a line feed; then the code,
// as short as possible, up to the next three backticks.
const QRegularExpression& fencedBlockPattern()
{
    static const QRegularExpression pattern = [] {
        QRegularExpression re(QStringLiteral("```(?:[A-Za-z0-9_+\\-]+)?\\s*\\n([\\s\\S]*?)```"));
        re.optimize();
        return re;
    }();
    return pattern;
}

void removeAnswerMarkers(QString& text)
{
    text.remove(QStringLiteral("[Answer]"));
    text.remove(QStringLiteral("[/Answer]"));
}

// The regular expression engine matches whole code points and refuses a subject with a lone
// surrogate outright (no match at all, so every block would stay in the prose). Such a text is
// already broken and cannot be shown as it is; each lone surrogate becomes U+FFFD, as it would on
// any conversion to UTF-8, and the blocks are still found.
QString withLoneSurrogatesReplaced(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.append(c);
            out.append(text.at(++i));
        } else if (c.isSurrogate()) {
            out.append(QChar::ReplacementCharacter);
        } else {
            out.append(c);
        }
    }
    return out;
}

struct FenceMatch {
    qsizetype start;
    qsizetype length;
    QStringView code;
};

} // namespace

FormattedAnswer formatAnswer(const QString& raw)
{
    QString text = raw.trimmed();
    if (!QStringView(text).isValidUtf16()) {
        text = withLoneSurrogatesReplaced(text);
    }

    // Positions are UTF-16 offsets into text. The engine works on whole code points, so no match
    // and no capture starts or ends inside a surrogate pair: every range maps back onto the text.
    QList<FenceMatch> matches;
    auto it = fencedBlockPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        matches.append({match.capturedStart(0), match.capturedLength(0), match.capturedView(1)});
    }

    if (matches.isEmpty()) {
        removeAnswerMarkers(text);
        return {text.trimmed(), std::nullopt};
    }

    // Collect the code first (the views point into text), then cut the blocks out from the last to
    // the first so that the earlier positions stay valid.
    QStringList pieces;
    for (const FenceMatch& match : matches) {
        const QStringView code = match.code.trimmed();
        if (!code.isEmpty()) {
            pieces.append(code.toString());
        }
    }
    for (auto m = matches.crbegin(); m != matches.crend(); ++m) {
        text.remove(m->start, m->length);
    }
    removeAnswerMarkers(text);

    FormattedAnswer result{text.trimmed(), std::nullopt};
    if (!pieces.isEmpty()) {
        result.codeBlock = pieces.join(QStringLiteral("\n\n"));
    }
    return result;
}

} // namespace velnor
