// The entry of an answer list at an index, as the workspace's answer pane shows it: the fields of the entry
// when the index is inside the list, else nothing. Follows the list as entries arrive, grow and go.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velnor {

class QAEntryModel;

class SelectedAnswer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The answer list.
    Q_PROPERTY(velnor::QAEntryModel* model READ model WRITE setModel NOTIFY modelChanged FINAL)
    // Which entry; none when outside the list.
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY indexChanged FINAL)
    // Whether there is an entry at the index.
    Q_PROPERTY(bool present READ present NOTIFY contentChanged FINAL)
    Q_PROPERTY(QString title READ title NOTIFY contentChanged FINAL)
    // The question's body when it says more than the title: present, not empty, not the title again.
    Q_PROPERTY(QString questionBody READ questionBody NOTIFY contentChanged FINAL)
    Q_PROPERTY(QString answerText READ answerText NOTIFY contentChanged FINAL)
    // Whether the answer has code.
    Q_PROPERTY(bool hasCode READ hasCode NOTIFY contentChanged FINAL)
    Q_PROPERTY(QString codeBlock READ codeBlock NOTIFY contentChanged FINAL)

public:
    explicit SelectedAnswer(QObject* parent = nullptr);

    QAEntryModel* model() const { return m_model; }
    void setModel(QAEntryModel* model);
    int index() const { return m_index; }
    void setIndex(int index);

    bool present() const { return m_present; }
    const QString& title() const { return m_title; }
    const QString& questionBody() const { return m_questionBody; }
    const QString& answerText() const { return m_answerText; }
    bool hasCode() const { return m_hasCode; }
    const QString& codeBlock() const { return m_codeBlock; }

Q_SIGNALS:
    void modelChanged();
    void indexChanged();
    void contentChanged();

private:
    void refresh();

    QPointer<QAEntryModel> m_model;
    QList<QMetaObject::Connection> m_connections;
    int m_index = 0;
    bool m_present = false;
    QString m_title;
    QString m_questionBody;
    QString m_answerText;
    bool m_hasCode = false;
    QString m_codeBlock;
};

} // namespace velnor
