/*
 * Mirrors one entry of a QAEntryModel into flat properties for QML. setModel and setIndex both end
 * in refresh, and every model signal that can move rows or change data also calls refresh. refresh
 * rebuilds all fields from scratch and emits contentChanged only when at least one field differs,
 * so model changes that leave the selected entry as it was stay silent.
 */
#include "views/SelectedAnswer.h"

#include "qa/QAEntryModel.h"
#include "views/ShownText.h"

#include <tuple>

namespace velnor {

SelectedAnswer::SelectedAnswer(QObject* parent)
    : QObject(parent)
{}

void SelectedAnswer::setModel(QAEntryModel* model)
{
    if (m_model == model)
        return;
    // The old model's connections are cut first, so that model's signals can no longer refresh
    // this object.
    for (const auto& c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_model = model;
    if (model) {
        m_connections = {
            connect(model, &QAbstractItemModel::dataChanged, this, &SelectedAnswer::refresh),
            connect(model, &QAbstractItemModel::rowsInserted, this, &SelectedAnswer::refresh),
            connect(model, &QAbstractItemModel::rowsRemoved, this, &SelectedAnswer::refresh),
            connect(model, &QAbstractItemModel::modelReset, this, &SelectedAnswer::refresh),
            connect(model, &QObject::destroyed, this,
                    [this] {
                        // When the model is destroyed, m_model is cleared and refresh finds no
                        // entry, so the pane falls back to showing nothing.
                        m_model = nullptr;
                        refresh();
                    }),
        };
    }
    // modelChanged also fires when the new model is null.
    Q_EMIT modelChanged();
    refresh();
}

void SelectedAnswer::setIndex(int index)
{
    if (m_index == index)
        return;
    m_index = index;
    Q_EMIT indexChanged();
    refresh();
}

void SelectedAnswer::refresh()
{
    // A null model, a negative index or an index past the end all give present false with every
    // text empty; for example, index 3 with count 3 is absent.
    const bool present = m_model && m_index >= 0 && m_index < m_model->count();
    QString title;
    QString body;
    QString answer;
    bool hasCode = false;
    QString code;
    if (present) {
        const QAEntry& entry = m_model->entries().at(m_index);
        title = shownQuestionTitle(entry.title);
        // The body is kept only when it adds something: an absent body, an empty one or one equal
        // to the title all leave it "".
        if (entry.questionBody && !entry.questionBody->isEmpty() && *entry.questionBody != entry.title)
            body = *entry.questionBody;
        answer = shownAnswer(entry.answerText);
        hasCode = entry.codeBlock.has_value();
        // hasCode tells an empty code block apart from no code block; codeBlock alone is "" in
        // both cases.
        code = entry.codeBlock.value_or(QString());
    }
    // The old and new field tuples are compared whole, so one signal covers any change and no
    // signal fires when nothing changed.
    const auto before = std::tie(m_present, m_title, m_questionBody, m_answerText, m_hasCode, m_codeBlock);
    if (before == std::tie(present, title, body, answer, hasCode, code))
        return;
    m_present = present;
    m_title = title;
    m_questionBody = body;
    m_answerText = answer;
    m_hasCode = hasCode;
    m_codeBlock = code;
    Q_EMIT contentChanged();
}

} // namespace velnor
