// The live transcript: one row per utterance and source, in the order each line was first heard.
// Each source has at most one line under revision: partials replace it in place, a final closes it.
// A line being revised changes its own row only. Main thread only.
#pragma once

#include "speechtypes/TranscriptMessage.h"

#include <QAbstractListModel>
#include <QList>
#include <optional>

namespace velnor {

class TranscriptModel : public QAbstractListModel {
    Q_OBJECT
    /// Number of lines.
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

public:
    enum Role { IdRole = Qt::UserRole + 1, SourceRole, ContentRole, IsFinalRole };

    explicit TranscriptModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_lines.size()); }
    const QList<TranscriptMessage>& lines() const { return m_lines; }

    // Empties the transcript and forgets the lines under revision.
    void clear();
    // Folds one result of a source in: revises the source's open line, or appends a new one. Empty
    // text changes nothing.
    void applyResult(const QString& text, TranscriptSource source, bool isFinal);
    // The row of the source's line under revision, if any.
    std::optional<int> pendingIndex(TranscriptSource source) const;

Q_SIGNALS:
    void countChanged();
    // A result of the source was folded in (after the rows changed): a partial line, or a final one.
    void resultApplied(velnor::TranscriptSource source, bool isFinal);
    // A line was heard to its end: its final text, and whether it came from the user's microphone.
    void lineFinished(const QString& content, bool fromMicrophone);

private:
    void revise(int row, const QString& content, bool isFinal);

    QList<TranscriptMessage> m_lines;
    std::optional<int> m_micPendingIndex;
    std::optional<int> m_speakerPendingIndex;
};

} // namespace velnor
