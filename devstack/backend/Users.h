// The devstack's accounts: e-mail, plan, minutes and referral code, kept in the "users" table.
#pragma once

#include <QString>
#include <optional>

namespace velnor::devstack {

class Database;

struct User {
    QString id;
    QString email;
    QString planId;
    qint64 monthlyMinutes = 0;
    qint64 bonusMinutes = 0;
    qint64 usedMinutes = 0;
    QString periodEnd;
    QString referralCode;
    QString referredBy; // empty: none
    QString createdAt;

    // Minutes the account may still use: plan minutes plus bonus, less what was charged.
    qint64 remainingMinutes() const
    {
        return std::max<qint64>(0, monthlyMinutes + bonusMinutes - usedMinutes);
    }
};

class Users {
public:
    explicit Users(Database& db)
        : m_db(db)
    {}

    std::optional<User> byId(const QString& id) const;
    std::optional<User> byEmail(const QString& email) const;
    std::optional<User> byReferralCode(const QString& code) const;
    // Creates the account on the given plan with that many minutes per period.
    std::optional<User> create(const QString& email, const QString& planId, qint64 monthlyMinutes,
                               const QString& referredBy = {});
    bool setPlan(const QString& id, const QString& planId, qint64 monthlyMinutes);
    bool addUsedMinutes(const QString& id, qint64 minutes);
    qint64 referralCount(const QString& referralCode) const;

private:
    Database& m_db;
};

} // namespace velnor::devstack
