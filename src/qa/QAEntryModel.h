// The answer list as the views see it: one row per entry, in creation order. A growing answer
// changes its own row only. Changed by QAState alone; main thread.
#pragma once

#include "qa/QAEntry.h"

#include <QAbstractListModel>
#include <QList>
#include <functional>
#include <optional>
#include <utility>

namespace velnor {

class QAEntryModel : public QAbstractListModel {
    Q_OBJECT
    // Number of entries.
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

public:
    enum Role {
        IdRole = Qt::UserRole + 1, // the entry's id as text
        TitleRole,
        QuestionBodyRole, // null when the entry has none
        AnswerTextRole,
        CodeBlockRole, // null when the answer has no code
    };
    Q_ENUM(Role)

    explicit QAEntryModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(m_entries.size()); }
    const QList<QAEntry>& entries() const { return m_entries; }
    // Row of the entry with this id, or -1.
    int indexOf(const QUuid& id) const;

    void append(QAEntry entry);
    // Replaces a row's entry (same id) and tells the views which of its fields changed.
    void replace(int row, QAEntry entry);
    void clear();
    // Lets edit change a row's answer text and code in place, so that a long answer is not copied
    // for every piece; edit returns whether it changed the text and whether it changed the code.
    using AnswerEdit =
        std::function<std::pair<bool, bool>(QString& answerText, std::optional<QString>& codeBlock)>;
    void editAnswer(int row, const AnswerEdit& edit);

Q_SIGNALS:
    void countChanged();

private:
    QList<QAEntry> m_entries;
};

} // namespace velnor
