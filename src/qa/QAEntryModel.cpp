/*
 * Holds the answer entries in a list and reports each change to attached views: appends as row
 * insertions, clears as a model reset, and field changes as dataChanged limited to the roles that
 * really differ. indexOf maps an entry id to its row, which replace and editAnswer then take; both
 * ignore rows out of range.
 */
#include "qa/QAEntryModel.h"

namespace velnor {

namespace {

// An absent text becomes an invalid QVariant, which views read as null rather than as an empty
// string.
QVariant optionalText(const std::optional<QString>& text)
{
    return text ? QVariant(*text) : QVariant();
}

} // namespace

QAEntryModel::QAEntryModel(QObject* parent)
    : QAbstractListModel(parent)
{}

int QAEntryModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : count();
}

QVariant QAEntryModel::data(const QModelIndex& index, int role) const
{
    // Rejects out-of-range rows and any index with a parent before the list is read.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const QAEntry& entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return entry.title;
    case IdRole:
        return entry.id.toString(QUuid::WithoutBraces);
    case QuestionBodyRole:
        return optionalText(entry.questionBody);
    case AnswerTextRole:
        return entry.answerText;
    case CodeBlockRole:
        return optionalText(entry.codeBlock);
    default:
        return {};
    }
}

QHash<int, QByteArray> QAEntryModel::roleNames() const
{
    return {
        {IdRole, "entryId"},
        {TitleRole, "title"},
        {QuestionBodyRole, "questionBody"},
        {AnswerTextRole, "answerText"},
        {CodeBlockRole, "codeBlock"},
    };
}

int QAEntryModel::indexOf(const QUuid& id) const
{
    for (int row = 0; row < count(); ++row) {
        if (m_entries.at(row).id == id) {
            return row;
        }
    }
    return -1;
}

void QAEntryModel::append(QAEntry entry)
{
    const int row = count();
    beginInsertRows({}, row, row);
    m_entries.append(std::move(entry));
    endInsertRows();
    Q_EMIT countChanged();
}

void QAEntryModel::replace(int row, QAEntry entry)
{
    if (row < 0 || row >= count()) {
        return;
    }
    QAEntry& current = m_entries[row];
    QList<int> roles;
    if (entry.title != current.title) {
        // data serves the title for both roles, so both are reported.
        roles << Qt::DisplayRole << TitleRole;
    }
    if (entry.questionBody != current.questionBody) {
        roles << QuestionBodyRole;
    }
    if (entry.answerText != current.answerText) {
        roles << AnswerTextRole;
    }
    if (entry.codeBlock != current.codeBlock) {
        roles << CodeBlockRole;
    }
    // Nothing differs: the stored entry is left as it is and no signal goes out.
    if (roles.isEmpty()) {
        return;
    }
    current = std::move(entry);
    const QModelIndex changed = index(row);
    Q_EMIT dataChanged(changed, changed, roles);
}

void QAEntryModel::editAnswer(int row, const AnswerEdit& edit)
{
    if (row < 0 || row >= count()) {
        return;
    }
    QAEntry& entry = m_entries[row];
    // The edit's own flags decide which roles are announced: a change it does not report reaches
    // no view.
    const auto [answerChanged, codeChanged] = edit(entry.answerText, entry.codeBlock);
    QList<int> roles;
    if (answerChanged) {
        roles << AnswerTextRole;
    }
    if (codeChanged) {
        roles << CodeBlockRole;
    }
    if (!roles.isEmpty()) {
        const QModelIndex changed = index(row);
        Q_EMIT dataChanged(changed, changed, roles);
    }
}

void QAEntryModel::clear()
{
    // An empty list sends no reset and no count signal.
    if (m_entries.isEmpty()) {
        return;
    }
    beginResetModel();
    m_entries.clear();
    endResetModel();
    Q_EMIT countChanged();
}

} // namespace velnor
