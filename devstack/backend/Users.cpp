/*
 * Reads and writes account rows of the "users" table through prepared queries on the Database
 * handle. Every lookup selects the same column list, kColumns, and readUser maps those positions
 * onto User fields, so the two must change together. Creation inserts a row with a fresh id, a
 * period end thirty days ahead and a random referral code, then reads the row back by e-mail. When
 * execOrLog reports failure, the methods return nullopt, false or zero.
 */
#include "backend/Users.h"

#include "backend/Database.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QVariant>

namespace velnor::devstack {

namespace {
// Column order must match the indexes 0 to 9 in readUser; a new column goes at the same position
// in both.
const QString kColumns = QStringLiteral("id, email, plan_id, monthly_minutes, bonus_minutes, used_minutes, "
                                        "period_end, referral_code, referred_by, created_at");

// Expects a query positioned on a row that was selected with kColumns.
User readUser(const QSqlQuery& q)
{
    User u;
    u.id = q.value(0).toString();
    u.email = q.value(1).toString();
    u.planId = q.value(2).toString();
    u.monthlyMinutes = q.value(3).toLongLong();
    u.bonusMinutes = q.value(4).toLongLong();
    u.usedMinutes = q.value(5).toLongLong();
    u.periodEnd = q.value(6).toString();
    u.referralCode = q.value(7).toString();
    u.referredBy = q.value(8).toString();
    u.createdAt = q.value(9).toString();
    return u;
}

QString newReferralCode()
{
    // The alphabet has 32 characters and leaves out I, O, 0 and 1. sizeof also counts the
    // terminating NUL, hence the minus one, so bounded(32) only picks letters and digits.
    static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString code;
    // Eight picks from 32 characters give 32^8 = 2^40 possible codes; nothing here checks a new
    // code against existing ones.
    for (int i = 0; i < 8; ++i) {
        code += QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(int(sizeof(kAlphabet) - 1))]);
    }
    return code;
}
} // namespace

std::optional<User> Users::byId(const QString& id) const
{
    QSqlQuery q(m_db.handle());
    q.prepare(QStringLiteral("SELECT %1 FROM users WHERE id = ?").arg(kColumns));
    q.addBindValue(id);
    // A failed query and an unknown id both give nullopt, so callers cannot tell them apart.
    if (!execOrLog(q) || !q.next()) {
        return std::nullopt;
    }
    return readUser(q);
}

std::optional<User> Users::byEmail(const QString& email) const
{
    QSqlQuery q(m_db.handle());
    q.prepare(QStringLiteral("SELECT %1 FROM users WHERE email = ?").arg(kColumns));
    q.addBindValue(email);
    if (!execOrLog(q) || !q.next()) {
        return std::nullopt;
    }
    return readUser(q);
}

std::optional<User> Users::byReferralCode(const QString& code) const
{
    QSqlQuery q(m_db.handle());
    q.prepare(QStringLiteral("SELECT %1 FROM users WHERE referral_code = ?").arg(kColumns));
    q.addBindValue(code);
    if (!execOrLog(q) || !q.next()) {
        return std::nullopt;
    }
    return readUser(q);
}

std::optional<User> Users::create(const QString& email, const QString& planId, qint64 monthlyMinutes,
                                  const QString& referredBy)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QSqlQuery q(m_db.handle());
    q.prepare(
        QStringLiteral("INSERT INTO users (id, email, plan_id, monthly_minutes, period_end, referral_code, "
                       "referred_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    // The id is generated here as a 36-character UUID without braces.
    q.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
    q.addBindValue(email);
    q.addBindValue(planId);
    q.addBindValue(monthlyMinutes);
    // The period ends thirty days after the current UTC time, stored as ISO text.
    q.addBindValue(now.addDays(30).toString(Qt::ISODate));
    q.addBindValue(newReferralCode());
    // An empty referredBy is stored as NULL through a null QVariant, which readUser reads back as
    // an empty string.
    q.addBindValue(referredBy.isEmpty() ? QVariant() : QVariant(referredBy));
    q.addBindValue(now.toString(Qt::ISODate));
    if (!execOrLog(q)) {
        return std::nullopt;
    }
    // Reading the row back by e-mail returns the columns the insert left out, such as
    // bonus_minutes and used_minutes, as the table holds them.
    return byEmail(email);
}

bool Users::setPlan(const QString& id, const QString& planId, qint64 monthlyMinutes)
{
    QSqlQuery q(m_db.handle());
    q.prepare(QStringLiteral("UPDATE users SET plan_id = ?, monthly_minutes = ? WHERE id = ?"));
    q.addBindValue(planId);
    q.addBindValue(monthlyMinutes);
    q.addBindValue(id);
    return execOrLog(q);
}

// The addition happens inside the statement rather than from a value read earlier, so two charges
// in a row both count.
bool Users::addUsedMinutes(const QString& id, qint64 minutes)
{
    QSqlQuery q(m_db.handle());
    q.prepare(QStringLiteral("UPDATE users SET used_minutes = used_minutes + ? WHERE id = ?"));
    q.addBindValue(minutes);
    q.addBindValue(id);
    return execOrLog(q);
}

qint64 Users::referralCount(const QString& referralCode) const
{
    QSqlQuery q(m_db.handle());
    // Counts accounts whose referred_by equals the code; a failed query also yields zero.
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM users WHERE referred_by = ?"));
    q.addBindValue(referralCode);
    if (!execOrLog(q) || !q.next()) {
        return 0;
    }
    return q.value(0).toLongLong();
}

} // namespace velnor::devstack
