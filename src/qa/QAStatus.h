// Whether an answer is being produced, or why the last one failed.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

namespace velnor {

// The three states; a default-constructed status is idle, which is why idle() just returns {}.
class QAStatus {
    Q_GADGET
    Q_PROPERTY(Kind kind READ kind CONSTANT FINAL)
    // The failure's text; empty unless the kind is failed.
    Q_PROPERTY(QString message READ message CONSTANT FINAL)
    Q_PROPERTY(bool answering READ isAnswering CONSTANT FINAL)
    Q_PROPERTY(bool failed READ isFailed CONSTANT FINAL)

public:
    enum class Kind { idle, answering, failed };
    Q_ENUM(Kind)

    static QAStatus idle() { return {}; }
    // Answering carries an empty message, so any two answering statuses compare equal.
    static QAStatus answering() { return QAStatus(Kind::answering, {}); }
    static QAStatus failed(QString message) { return QAStatus(Kind::failed, std::move(message)); }

    QAStatus() = default;

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    bool isIdle() const { return m_kind == Kind::idle; }
    bool isAnswering() const { return m_kind == Kind::answering; }
    bool isFailed() const { return m_kind == Kind::failed; }

    // Compares kind and message, so two failures with different texts are unequal.
    friend bool operator==(const QAStatus&, const QAStatus&) = default;

private:
    // Private, so every status comes from the factories or the default, which leave the message
    // empty unless the kind is failed.
    QAStatus(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message))
    {}

    Kind m_kind = Kind::idle;
    QString m_message;
};

} // namespace velnor
