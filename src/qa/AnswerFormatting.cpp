#include "qa/AnswerFormatting.h"

#include <QRegularExpression>
#include <QStringList>
#include <QStringView>
#include <algorithm>
#include <utility>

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

namespace velnor {

namespace {

bool isTagCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' ||
           u == u'+' || u == u'-';
}

// The white space of the fence pattern other than the line feed: tab, vertical tab, form feed,
// carriage return and space.
bool isFenceSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\v' || u == u'\f' || u == u'\r';
}

qsizetype firstNonSpace(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!text.at(i).isSpace()) {
            return i;
        }
    }
    return -1;
}

const QLatin1String kFence("```");

} // namespace

void StreamingAnswerFormatter::MarkerRemover::feed(QStringView in, QString& out)
{
    QString joined;
    QStringView text = in;
    if (!held.isEmpty()) {
        joined = held;
        joined.append(in);
        text = joined;
    }
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, from)) {
        out.append(text.sliced(from, at - from));
        from = at + marker.size();
    }
    // The longest ending that is the start of the marker.
    qsizetype keep = std::min(marker.size() - 1, text.size() - from);
    while (keep > 0 && !text.endsWith(marker.first(keep))) {
        --keep;
    }
    out.append(text.sliced(from, text.size() - from - keep));
    held = text.last(keep).toString();
}

void StreamingAnswerFormatter::Markers::feed(QStringView in, QString& out)
{
    QString withoutAnswer;
    answer.feed(in, withoutAnswer);
    closing.feed(withoutAnswer, out);
}

void StreamingAnswerFormatter::Markers::flush(QString& out)
{
    closing.feed(std::exchange(answer.held, QString()), out);
    out.append(std::exchange(closing.held, QString()));
}

StreamingAnswerFormatter::Changes StreamingAnswerFormatter::append(QStringView piece, QString& answerText,
                                                                   std::optional<QString>& codeBlock)
{
    const qsizetype oldSize = answerText.size();
    m_untouched = oldSize;
    m_removed.clear();

    // Back to the prose as it stands, without the tail and with the cut spaces put back.
    cut(answerText, answerText.size() - m_tailShown);
    m_tailShown = 0;
    answerText.append(std::exchange(m_cutSpaces, QString()));

    const QString clean = takeClean(piece);
    m_pending.append(clean);
    Changes changes;
    if (settle(answerText, codeBlock, changes.codeBlock)) {
        // The pending text was cut at the front: its prose is made again from the final state.
        m_speculative = m_final;
        QString prose;
        m_speculative.feed(m_pending, prose);
        appendProse(answerText, prose);
    } else {
        QString prose;
        m_speculative.feed(clean, prose);
        appendProse(answerText, prose);
    }

    // What the markers hold back shows as it is, and so does a surrogate still alone.
    Markers tailMarkers = m_speculative;
    QString tail;
    if (!m_highSurrogate.isNull()) {
        tailMarkers.feed(QStringView(u"\uFFFD"), tail);
    }
    tailMarkers.flush(tail);
    showTail(answerText, tail);

    changes.answerText =
        answerText.size() != oldSize || QStringView(answerText).sliced(m_untouched) != QStringView(m_removed);
    m_removed.clear();
    return changes;
}

// The piece with a lone surrogate replaced as formatAnswer does; a first half at its end waits for
// the next piece.
QString StreamingAnswerFormatter::takeClean(QStringView piece)
{
    QString text;
    text.reserve(piece.size() + 1);
    if (!m_highSurrogate.isNull()) {
        text.append(std::exchange(m_highSurrogate, QChar()));
    }
    text.append(piece);
    if (!text.isEmpty() && text.back().isHighSurrogate()) {
        m_highSurrogate = text.back();
        text.chop(1);
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            text[i] = QChar::ReplacementCharacter;
        }
    }
    return text;
}

// Walks m_pending as the fence pattern would: the prose before the first fence is final; a fence
// that cannot open a block is prose too; a block is final once its closing fence has arrived. What
// is left starts at a fence that may still open a block (or at one or two backticks that may still
// become a fence). Returns whether anything became final.
bool StreamingAnswerFormatter::settle(QString& shown, std::optional<QString>& codeBlock, bool& codeChanged)
{
    bool settled = false;
    const auto settling = [&] {
        if (!settled) {
            settled = true;
            truncateProse(shown, m_finalLength);
        }
    };

    while (true) {
        const qsizetype fence = m_pending.indexOf(kFence);
        if (fence < 0) {
            qsizetype backticks = 0;
            while (backticks < 2 && backticks < m_pending.size() &&
                   m_pending.at(m_pending.size() - 1 - backticks) == QLatin1Char('`')) {
                ++backticks;
            }
            if (const qsizetype prose = m_pending.size() - backticks; prose > 0) {
                settling();
                commitProse(shown, QStringView(m_pending).first(prose));
                m_pending.remove(0, prose);
            }
            resetFence();
            return settled;
        }
        if (fence > 0) {
            settling();
            commitProse(shown, QStringView(m_pending).first(fence));
            m_pending.remove(0, fence);
            resetFence();
        }

        // An opening fence: an optional tag, optional white space, then a line feed.
        qsizetype at = m_openerFrom;
        const bool inSpaces = at > 3 && isFenceSpace(m_pending.at(at - 1));
        while (!inSpaces && at < m_pending.size() && isTagCharacter(m_pending.at(at))) {
            ++at;
        }
        while (at < m_pending.size() && isFenceSpace(m_pending.at(at))) {
            ++at;
        }
        if (at == m_pending.size()) {
            m_openerFrom = at;
            return settled;
        }
        if (m_pending.at(at) != QLatin1Char('\n')) {
            // Not an opening fence: its first backtick is prose, and the search goes on after it.
            settling();
            commitProse(shown, QStringView(m_pending).first(1));
            m_pending.remove(0, 1);
            resetFence();
            continue;
        }

        const qsizetype codeStart = at + 1;
        const qsizetype closer = m_pending.indexOf(kFence, std::max(codeStart, m_closerFrom));
        if (closer < 0) {
            m_openerFrom = at;
            m_closerFrom = std::max(codeStart, m_pending.size() - 2);
            return settled;
        }

        settling();
        const QStringView code = QStringView(m_pending).sliced(codeStart, closer - codeStart).trimmed();
        if (!code.isEmpty()) {
            if (codeBlock) {
                codeBlock->append(QStringLiteral("\n\n"));
            } else {
                codeBlock.emplace();
            }
            codeBlock->append(code);
            codeChanged = true;
        }
        m_pending.remove(0, closer + 3);
        resetFence();
    }
}

void StreamingAnswerFormatter::commitProse(QString& shown, QStringView prose)
{
    QString out;
    m_final.feed(prose, out);
    m_finalLength += out.size();
    appendProse(shown, out);
}

void StreamingAnswerFormatter::resetFence()
{
    m_openerFrom = 3;
    m_closerFrom = 0;
}

void StreamingAnswerFormatter::truncateProse(QString& shown, qsizetype length)
{
    if (length >= m_proseLength) {
        return;
    }
    m_proseLength = length;
    if (!m_leadingFound) {
        m_leadingSpaces = std::min(m_leadingSpaces, length);
    } else if (length <= m_leadingSpaces) {
        m_leadingFound = false;
        m_leadingSpaces = length;
        cut(shown, 0);
    } else {
        cut(shown, length - m_leadingSpaces);
    }
}

void StreamingAnswerFormatter::appendProse(QString& shown, QStringView text)
{
    m_proseLength += text.size();
    if (!m_leadingFound) {
        const qsizetype first = firstNonSpace(text);
        if (first < 0) {
            m_leadingSpaces += text.size();
            return;
        }
        m_leadingSpaces += first;
        m_leadingFound = true;
        text = text.sliced(first);
    }
    shown.append(text);
}

void StreamingAnswerFormatter::showTail(QString& shown, QStringView tail)
{
    if (!m_leadingFound) {
        const qsizetype first = firstNonSpace(tail);
        tail = first < 0 ? QStringView() : tail.sliced(first);
    }
    shown.append(tail);
    qsizetype spaces = 0;
    while (spaces < shown.size() && shown.at(shown.size() - 1 - spaces).isSpace()) {
        ++spaces;
    }
    const qsizetype fromTail = std::min(spaces, tail.size());
    m_tailShown = tail.size() - fromTail;
    m_cutSpaces = QStringView(shown).sliced(shown.size() - spaces, spaces - fromTail).toString();
    cut(shown, shown.size() - spaces);
}

void StreamingAnswerFormatter::cut(QString& shown, qsizetype length)
{
    if (length >= shown.size()) {
        return;
    }
    if (length < m_untouched) {
        m_removed.prepend(QStringView(shown).sliced(length, m_untouched - length));
        m_untouched = length;
    }
    shown.truncate(length);
}

} // namespace velnor
