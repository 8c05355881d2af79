// Splits the relay's raw answer text into the prose shown to the user and the code of its fenced
// blocks: all at once, or piece by piece as a streamed answer arrives.
#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace velnor {

struct FormattedAnswer {
    QString answerText;               // prose, without fenced blocks and without answer markers
    std::optional<QString> codeBlock; // every non-empty block's code in order, one blank line apart

    friend bool operator==(const FormattedAnswer&, const FormattedAnswer&) = default;
};

// An opening fence without its closing fence (an answer still streaming) is left in the prose.
FormattedAnswer formatAnswer(const QString& raw);

// Formats an answer as its pieces arrive, with a cost that follows the size of each piece rather
// than the size of the whole answer: the prose and code of closed fenced blocks are final and are
// kept; only the text from the first fence that may still open a block is looked at again. The
// result is always what formatAnswer gives for everything appended so far.
//
// The formatter writes into the entry's own fields and changes them in place, so a long answer is
// not copied for every piece.
class StreamingAnswerFormatter {
public:
    struct Changes {
        bool answerText = false;
        bool codeBlock = false;
    };

    // Appends a piece of the raw answer and brings answerText and codeBlock up to date. They must
    // hold what this formatter last wrote (empty and absent for a new formatter).
    Changes append(QStringView piece, QString& answerText, std::optional<QString>& codeBlock);

private:
    // Removes every occurrence of one marker from a text that arrives in pieces, exactly as one pass
    // over the whole text would; an ending that may still become the marker is held back.
    struct MarkerRemover {
        QStringView marker;
        QString held;
        void feed(QStringView in, QString& out);
    };
    // Both markers, in the order formatAnswer removes them.
    struct Markers {
        MarkerRemover answer{u"[Answer]", {}};
        MarkerRemover closing{u"[/Answer]", {}};
        void feed(QStringView in, QString& out);
        void flush(QString& out);
    };

    QString takeClean(QStringView piece);
    bool settle(QString& shown, std::optional<QString>& codeBlock, bool& codeChanged);
    void commitProse(QString& shown, QStringView prose);
    void resetFence();

    // The prose is the final prose followed by the pending text, both without their markers; the
    // shown text is the prose from its first non-space character on, plus what the markers hold
    // back at the end, with trailing spaces cut off (and kept, to be put back on the next piece).
    void truncateProse(QString& shown, qsizetype length);
    void appendProse(QString& shown, QStringView text);
    void showTail(QString& shown, QStringView tail);
    void cut(QString& shown, qsizetype length);

    QString m_pending;           // raw text from the first fence that may still open a block
    qsizetype m_openerFrom = 3;  // where the check of its opening fence goes on
    qsizetype m_closerFrom = 0;  // where the search for its closing fence goes on
    QChar m_highSurrogate;       // the first half of a pair whose second half has not arrived
    Markers m_final;             // fed with the final prose
    Markers m_speculative;       // m_final's state, then fed with the pending text
    qsizetype m_finalLength = 0; // prose length that is final

    qsizetype m_proseLength = 0;
    qsizetype m_leadingSpaces = 0; // spaces at the start of the prose, not shown
    bool m_leadingFound = false;   // whether the prose has a non-space character yet
    qsizetype m_tailShown = 0;     // characters of the tail in the shown text
    QString m_cutSpaces;           // prose characters cut off as trailing spaces

    // What this call removed from the text it was given, to tell whether it changed.
    qsizetype m_untouched = 0;
    QString m_removed;
};

} // namespace velnor
