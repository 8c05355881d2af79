// An alert for the user: a fixed title and message, with a fresh identifier for every alert so that
// two alerts with the same texts are still shown twice.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUuid>

namespace velnor {

struct UserFacingAlert {
    Q_GADGET
    Q_PROPERTY(QUuid id MEMBER id CONSTANT FINAL)
    Q_PROPERTY(QString title MEMBER title CONSTANT FINAL)
    Q_PROPERTY(QString message MEMBER message CONSTANT FINAL)

public:
    QUuid id;
    QString title;
    QString message;

    static UserFacingAlert make(QString title, QString message)
    {
        return UserFacingAlert{QUuid::createUuid(), std::move(title), std::move(message)};
    }

    friend bool operator==(const UserFacingAlert&, const UserFacingAlert&) = default;
};

} // namespace velnor

Q_DECLARE_METATYPE(velnor::UserFacingAlert)
