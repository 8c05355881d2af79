#include "lm/NgramModel.h"

#include <QRegularExpression>
#include <QTextStream>
#include <algorithm>
#include <cmath>

namespace velnor::devstack {

namespace {
using Counts = QMap<QString, double>; // sorted: the same sentences always sum in the same order

QString key(const QStringList& words)
{
    return words.join(u' ');
}

// The words of a key without its last one (the history), and without its first one (the
// shorter n-gram it backs off to).
QString historyOf(const QString& ngram)
{
    const qsizetype space = ngram.lastIndexOf(u' ');
    return space < 0 ? QString() : ngram.left(space);
}

QString tailOf(const QString& ngram)
{
    const qsizetype space = ngram.indexOf(u' ');
    return space < 0 ? QString() : ngram.mid(space + 1);
}

QString lastWord(const QString& ngram)
{
    return ngram.mid(ngram.lastIndexOf(u' ') + 1);
}

// Absolute discount from the counts of counts, D = n1 / (n1 + 2 n2) (Ney, Essen and Kneser); a
// middle value when the counts are too few to tell.
double discountFor(const Counts& counts)
{
    int ones = 0;
    int twos = 0;
    for (const double count : counts) {
        ones += count == 1 ? 1 : 0;
        twos += count == 2 ? 1 : 0;
    }
    if (ones == 0 || twos == 0) {
        return 0.5;
    }
    return std::clamp(double(ones) / (ones + 2.0 * twos), 0.1, 0.9);
}

// For each history of the n-grams in counts: the sum of their counts and how many there are.
struct HistoryTotals {
    QMap<QString, double> sum;
    QMap<QString, int> types;
};

HistoryTotals totalsOf(const Counts& counts)
{
    HistoryTotals totals;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const QString history = historyOf(it.key());
        totals.sum[history] += it.value();
        totals.types[history] += 1;
    }
    return totals;
}

QString formatLog(double probability)
{
    if (probability <= 0) {
        return QStringLiteral("-99");
    }
    return QString::number(std::log10(probability), 'f', 6);
}
} // namespace

QStringList NgramModel::words(const QString& line)
{
    static const QRegularExpression word(QStringLiteral("[a-z0-9]+(?:'[a-z0-9]+)*"));
    QStringList out;
    const QString lower = line.toLower();
    for (auto it = word.globalMatch(lower); it.hasNext();) {
        out << it.next().captured();
    }
    return out;
}

NgramModel NgramModel::estimate(const QList<QStringList>& sentences)
{
    // Raw counts of every order.
    Counts raw[kOrder];
    for (const QStringList& sentence : sentences) {
        if (sentence.isEmpty()) {
            continue;
        }
        QStringList tokens = QStringList{kStart} + sentence + QStringList{kEnd};
        for (qsizetype i = 0; i < tokens.size(); ++i) {
            for (int n = 1; n <= kOrder && i - n + 1 >= 0; ++n) {
                raw[n - 1][key(tokens.mid(i - n + 1, n))] += 1;
            }
        }
    }

    // Kneser-Ney counts: the highest order keeps its raw counts; a lower order counts the different
    // words seen before each n-gram, except n-grams that start a sentence (nothing comes before them).
    Counts counts[kOrder];
    counts[kOrder - 1] = raw[kOrder - 1];
    for (int n = kOrder - 1; n >= 1; --n) {
        for (auto it = raw[n].cbegin(); it != raw[n].cend(); ++it) {
            counts[n - 1][tailOf(it.key())] += 1;
        }
        for (auto it = raw[n - 1].cbegin(); it != raw[n - 1].cend(); ++it) {
            if (it.key() == kStart) {
                continue; // never predicted
            }
            if (it.key().startsWith(kStart + u' ')) {
                counts[n - 1][it.key()] = it.value();
            }
        }
    }

    NgramModel model;
    for (int n = 1; n <= kOrder; ++n) {
        model.m_discount[n - 1] = discountFor(counts[n - 1]);
    }

    // Unigrams: discounted continuation counts, the rest spread evenly over the vocabulary and <unk>.
    {
        const double d = model.m_discount[0];
        double sum = 0;
        for (const double count : std::as_const(counts[0])) {
            sum += count;
        }
        const double vocabulary = double(counts[0].size() + 1); // and <unk>
        const double spread = d * double(counts[0].size()) / sum / vocabulary;
        for (auto it = counts[0].cbegin(); it != counts[0].cend(); ++it) {
            model.m_ngrams[0][it.key()].prob = std::max(it.value() - d, 0.0) / sum + spread;
        }
        model.m_ngrams[0][kUnknown].prob = spread;
        model.m_ngrams[0][kStart].prob = 0;
    }

    // Higher orders: the discounted count, plus the mass taken off spread by the order below. The
    // share a history passes down is its back-off weight.
    for (int n = 2; n <= kOrder; ++n) {
        const double d = model.m_discount[n - 1];
        const HistoryTotals totals = totalsOf(counts[n - 1]);
        for (auto it = totals.sum.cbegin(); it != totals.sum.cend(); ++it) {
            model.m_ngrams[n - 2][it.key()].backoff = d * totals.types.value(it.key()) / it.value();
        }
        for (auto it = counts[n - 1].cbegin(); it != counts[n - 1].cend(); ++it) {
            const QString history = historyOf(it.key());
            const double gamma = model.m_ngrams[n - 2].value(history).backoff;
            const double lower = model.probability(history.split(u' ').mid(1), lastWord(it.key()));
            model.m_ngrams[n - 1][it.key()].prob =
                std::max(it.value() - d, 0.0) / totals.sum.value(history) + gamma * lower;
        }
    }
    return model;
}

QStringList NgramModel::vocabulary() const
{
    QStringList out;
    for (auto it = m_ngrams[0].cbegin(); it != m_ngrams[0].cend(); ++it) {
        if (it.key() != kStart && it.key() != kEnd && it.key() != kUnknown) {
            out << it.key();
        }
    }
    return out; // sorted, as the map is
}

double NgramModel::probability(const QStringList& history, const QString& word) const
{
    if (history.isEmpty() || (history.size() == 1 && history.first().isEmpty())) {
        const auto it = m_ngrams[0].constFind(word);
        return it != m_ngrams[0].cend() ? it->prob : m_ngrams[0].value(kUnknown).prob;
    }
    const QStringList used = history.mid(std::max<qsizetype>(0, history.size() - (kOrder - 1)));
    const auto found = m_ngrams[used.size()].constFind(key(used) + u' ' + word);
    if (found != m_ngrams[used.size()].cend()) {
        return found->prob;
    }
    const auto context = m_ngrams[used.size() - 1].constFind(key(used));
    const double backoff = context != m_ngrams[used.size() - 1].cend() ? context->backoff : 1.0;
    return backoff * probability(used.mid(1), word);
}

void NgramModel::writeArpa(QTextStream& out) const
{
    out << "\\data\\\n";
    for (int n = 1; n <= kOrder; ++n) {
        out << "ngram " << n << '=' << m_ngrams[n - 1].size() << '\n';
    }
    for (int n = 1; n <= kOrder; ++n) {
        out << "\n\\" << n << "-grams:\n";
        for (auto it = m_ngrams[n - 1].cbegin(); it != m_ngrams[n - 1].cend(); ++it) {
            const QString& ngram = it.key();
            const Entry& entry = it.value();
            out << formatLog(entry.prob) << '\t' << ngram;
            if (n < kOrder) {
                out << '\t' << QString::number(std::log10(entry.backoff), 'f', 6);
            }
            out << '\n';
        }
    }
    out << "\n\\end\\\n";
}

} // namespace velnor::devstack
