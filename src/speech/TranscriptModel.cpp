/*
 * Keeps the transcript rows in m_lines and, for each source, the row still being revised.
 * applyResult sends each result either into that open row through revise or into a new row at the
 * end. A final result closes the row and announces it through lineFinished. clear drops the rows
 * and both open-row markers together.
 */
#include "speech/TranscriptModel.h"

namespace velnor {

TranscriptModel::TranscriptModel(QObject* parent)
    : QAbstractListModel(parent)
{}

int TranscriptModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant TranscriptModel::data(const QModelIndex& index, int role) const
{
    // Rejects indexes that belong to another model or are out of range, so m_lines.at below stays
    // in bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const TranscriptMessage& line = m_lines.at(index.row());
    switch (role) {
    case IdRole:
        return line.id;
    case SourceRole:
        return toString(line.source);
    // Views without role names get the same text as ContentRole.
    case Qt::DisplayRole:
    case ContentRole:
        return line.content;
    case IsFinalRole:
        return line.isFinal;
    default:
        return {};
    }
}

QHash<int, QByteArray> TranscriptModel::roleNames() const
{
    return {{IdRole, "lineId"}, {SourceRole, "source"}, {ContentRole, "content"}, {IsFinalRole, "isFinal"}};
}

void TranscriptModel::clear()
{
    // The markers are dropped even when there are no rows, so the next result of each source
    // starts a new line.
    m_micPendingIndex.reset();
    m_speakerPendingIndex.reset();
    if (m_lines.isEmpty()) {
        return;
    }
    beginResetModel();
    m_lines.clear();
    endResetModel();
    Q_EMIT countChanged();
}

std::optional<int> TranscriptModel::pendingIndex(TranscriptSource source) const
{
    return source == TranscriptSource::speaker ? m_speakerPendingIndex : m_micPendingIndex;
}

void TranscriptModel::applyResult(const QString& text, TranscriptSource source, bool isFinal)
{
    if (text.isEmpty()) {
        return;
    }
    std::optional<int>& pending =
        source == TranscriptSource::speaker ? m_speakerPendingIndex : m_micPendingIndex;

    // The source's open line, if it is still one of its own and not final.
    if (pending && *pending >= 0 && *pending < m_lines.size()) {
        const TranscriptMessage& line = m_lines.at(*pending);
        if (line.source == source && !line.isFinal) {
            // The row is kept because pending is reset before the line's text is read for
            // lineFinished.
            const int row = *pending;
            revise(row, text, isFinal);
            if (isFinal) {
                pending.reset();
            }
            Q_EMIT resultApplied(source, isFinal);
            if (isFinal) {
                Q_EMIT lineFinished(m_lines.at(row).content, source == TranscriptSource::mic);
            }
            return;
        }
    }

    // Otherwise a new line at the end, open unless final.
    const int row = int(m_lines.size());
    beginInsertRows({}, row, row);
    m_lines.append(TranscriptMessage::create(source, text, isFinal));
    endInsertRows();
    Q_EMIT countChanged();
    // Example: a mic partial appended as row 3 leaves pending at 3. The next mic partial revises
    // row 3, even if a speaker line took row 4 in between, and a mic final reports row 3's text
    // and closes it.
    pending = row;
    if (isFinal) {
        pending.reset();
    }
    Q_EMIT resultApplied(source, isFinal);
    if (isFinal) {
        Q_EMIT lineFinished(text, source == TranscriptSource::mic);
    }
}

void TranscriptModel::revise(int row, const QString& content, bool isFinal)
{
    TranscriptMessage& line = m_lines[row];
    QList<int> roles;
    // Only changed roles are collected, and no dataChanged is sent when neither text nor finality
    // differs. DisplayRole goes with ContentRole because data serves both from content.
    if (line.content != content) {
        line.content = content;
        roles << ContentRole << Qt::DisplayRole;
    }
    if (line.isFinal != isFinal) {
        line.isFinal = isFinal;
        roles << IsFinalRole;
    }
    if (!roles.isEmpty()) {
        const QModelIndex at = index(row);
        Q_EMIT dataChanged(at, at, roles);
    }
}

} // namespace velnor
