// A back-off trigram language model estimated from sentences with interpolated Kneser-Ney
// smoothing, written in the ARPA text format that pocketsphinx loads. Small enough for the
// devstack's few thousand sentences: everything is counted in memory, nothing is pruned.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class QTextStream;

namespace velnor::devstack {

class NgramModel {
public:
    static constexpr int kOrder = 3;
    static inline const QString kStart = QStringLiteral("<s>");
    static inline const QString kEnd = QStringLiteral("</s>");
    static inline const QString kUnknown = QStringLiteral("<unk>");

    // One entry of the model: its probability and back-off weight (1 when it is no history).
    struct Entry {
        double prob = 0;
        double backoff = 1;
    };

    // The words of a line of text as the model counts them: lower case, letters, digits and
    // apostrophes inside words; everything else separates words.
    static QStringList words(const QString& line);

    // Estimates the model from sentences already split into words (no <s> or </s>).
    static NgramModel estimate(const QList<QStringList>& sentences);

    // The words the model predicts (without <s>, </s> and <unk>), sorted.
    QStringList vocabulary() const;
    // The discount of each order (1 to 3) that was used.
    double discount(int order) const { return m_discount[order - 1]; }
    // The n-grams of one order (keys are words joined by a space) with their entries.
    const QMap<QString, Entry>& ngrams(int order) const { return m_ngrams[order - 1]; }
    // P(word | history) by the ARPA back-off rule, for up to two words of history.
    double probability(const QStringList& history, const QString& word) const;

    // Writes the model as ARPA text: sorted, so the same sentences give the same file.
    void writeArpa(QTextStream& out) const;

private:
    QMap<QString, Entry> m_ngrams[kOrder];
    double m_discount[kOrder] = {0, 0, 0};
};

} // namespace velnor::devstack
