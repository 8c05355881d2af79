#include "backend/SessionMeter.h"

#include "DevstackLog.h"
#include "backend/Database.h"
#include "backend/MeterClock.h"
#include "backend/Plans.h"
#include "backend/Users.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace velnor::devstack {

namespace {
constexpr qint64 kMinuteMs = 60'000;

QString iso(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

qint64 wallMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Whole seconds count: a session that never got going (a refused start) costs nothing, and any
// part of a minute after that costs the minute.
qint64 minutesRoundedUp(qint64 ms)
{
    const qint64 counted = ms / 1000 * 1000;
    return (counted + kMinuteMs - 1) / kMinuteMs;
}

MeterError notFound()
{
    return {404, QStringLiteral("session_not_found")};
}
} // namespace

struct SessionMeter::Row {
    QString id;
    QString userId;
    QString status; // "active", "paused", "ended"
    bool forceEnded = false;
    QString endedAt;
    qint64 activeMs = 0;
    std::optional<qint64> resumedAtMs;
    qint64 lastSeenMeterMs = 0;
    qint64 lastSeenRealMs = 0;
    qint64 usedMinutesDelta = 0;
    bool open() const { return status != QLatin1String("ended"); }
};

SessionMeter::SessionMeter(Database& db, Users& users, const MeterClock& clock, qint64 silentAfterMs,
                           QObject* parent)
    : QObject(parent)
    , m_db(db)
    , m_users(users)
    , m_clock(clock)
    , m_silentAfterMs(silentAfterMs)
{
    m_sweepTimer.setInterval(1000);
    connect(&m_sweepTimer, &QTimer::timeout, this, &SessionMeter::sweep);
    m_sweepTimer.start();
}

std::optional<SessionMeter::Row> SessionMeter::load(const QString& userId, const QString& sessionId)
{
    QSqlQuery q(m_db.handle());
    q.prepare(QStringLiteral("SELECT id, user_id, status, force_ended, ended_at, active_ms, resumed_at_ms, "
                             "last_seen_meter_ms, last_seen_real_ms, used_minutes_delta FROM meter_sessions "
                             "WHERE id = ? AND user_id = ?"));
    q.addBindValue(sessionId);
    q.addBindValue(userId);
    if (!execOrLog(q) || !q.next()) {
        return std::nullopt;
    }
    Row row;
    row.id = q.value(0).toString();
    row.userId = q.value(1).toString();
    row.status = q.value(2).toString();
    row.forceEnded = q.value(3).toInt() != 0;
    row.endedAt = q.value(4).toString();
    row.activeMs = q.value(5).toLongLong();
    if (!q.value(6).isNull()) {
        row.resumedAtMs = q.value(6).toLongLong();
    }
    row.lastSeenMeterMs = q.value(7).toLongLong();
    row.lastSeenRealMs = q.value(8).toLongLong();
    row.usedMinutesDelta = q.value(9).toLongLong();
    return row;
}

qint64 SessionMeter::activeMs(const Row& row, qint64 atMs) const
{
    if (row.status == QLatin1String("active") && row.resumedAtMs) {
        return row.activeMs + std::max<qint64>(0, atMs - *row.resumedAtMs);
    }
    return row.activeMs;
}

bool SessionMeter::touch(const QString& sessionId)
{
    QSqlQuery q(m_db.handle());
    q.prepare(QStringLiteral(
        "UPDATE meter_sessions SET last_seen_meter_ms = ?, last_seen_real_ms = ? WHERE id = ?"));
    q.addBindValue(m_clock.nowMs());
    q.addBindValue(wallMs());
    q.addBindValue(sessionId);
    return execOrLog(q);
}

Expected<QJsonObject, MeterError> SessionMeter::start(const QString& userId)
{
    const auto user = m_users.byId(userId);
    if (!user) {
        return unexpected(MeterError{401, QStringLiteral("invalid_token")});
    }
    if (user->remainingMinutes() <= 0) {
        return unexpected(MeterError{402, QStringLiteral("quota_exhausted")});
    }
    const qint64 now = m_clock.nowMs();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QSqlQuery q(m_db.handle());
    q.prepare(QStringLiteral("INSERT INTO meter_sessions (id, user_id, status, started_at, resumed_at_ms, "
                             "last_seen_meter_ms, last_seen_real_ms) VALUES (?, ?, 'active', ?, ?, ?, ?)"));
    q.addBindValue(id);
    q.addBindValue(userId);
    q.addBindValue(iso(now));
    q.addBindValue(now);
    q.addBindValue(now);
    q.addBindValue(wallMs());
    if (!execOrLog(q)) {
        return unexpected(MeterError{500, QStringLiteral("database_error")});
    }
    qCInfo(lcDevstack).noquote() << "session" << id << "started, remaining" << user->remainingMinutes()
                                 << "min";
    return QJsonObject{{QStringLiteral("session_id"), id},
                       {QStringLiteral("started_at"), iso(now)},
                       {QStringLiteral("remaining_quota_minutes"), user->remainingMinutes()}};
}

Expected<QJsonObject, MeterError> SessionMeter::heartbeat(const QString& userId, const QString& sessionId)
{
    const auto row = load(userId, sessionId);
    const auto user = m_users.byId(userId);
    if (!row || !user) {
        return unexpected(notFound());
    }
    if (!row->open()) {
        return QJsonObject{{QStringLiteral("active_seconds"), row->activeMs / 1000},
                           {QStringLiteral("remaining_quota_minutes"), user->remainingMinutes()},
                           {QStringLiteral("force_ended"), true}};
    }
    touch(sessionId);
    const qint64 now = m_clock.nowMs();
    const qint64 active = activeMs(*row, now);
    const qint64 quotaMs = user->remainingMinutes() * kMinuteMs;
    if (active >= quotaMs) {
        const QJsonObject ended = finish(*row, *user, now, true);
        return QJsonObject{{QStringLiteral("active_seconds"), ended.value(QStringLiteral("active_seconds"))},
                           {QStringLiteral("remaining_quota_minutes"),
                            ended.value(QStringLiteral("remaining_quota_minutes"))},
                           {QStringLiteral("force_ended"), true}};
    }
    return QJsonObject{{QStringLiteral("active_seconds"), active / 1000},
                       {QStringLiteral("remaining_quota_minutes"),
                        std::max<qint64>(0, user->remainingMinutes() - minutesRoundedUp(active))},
                       {QStringLiteral("force_ended"), false}};
}

Expected<QJsonObject, MeterError> SessionMeter::pause(const QString& userId, const QString& sessionId)
{
    const auto row = load(userId, sessionId);
    if (!row) {
        return unexpected(notFound());
    }
    if (!row->open()) {
        return unexpected(MeterError{409, QStringLiteral("session_ended")});
    }
    const qint64 now = m_clock.nowMs();
    const qint64 active = activeMs(*row, now);
    if (row->status == QLatin1String("active")) {
        QSqlQuery q(m_db.handle());
        q.prepare(QStringLiteral(
            "UPDATE meter_sessions SET status = 'paused', active_ms = ?, resumed_at_ms = NULL WHERE id = ?"));
        q.addBindValue(active);
        q.addBindValue(sessionId);
        if (!execOrLog(q)) {
            return unexpected(MeterError{500, QStringLiteral("database_error")});
        }
    }
    touch(sessionId);
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("paused")},
                       {QStringLiteral("active_seconds"), active / 1000}};
}

Expected<QJsonObject, MeterError> SessionMeter::resume(const QString& userId, const QString& sessionId)
{
    const auto row = load(userId, sessionId);
    if (!row) {
        return unexpected(notFound());
    }
    if (!row->open()) {
        return unexpected(MeterError{409, QStringLiteral("session_ended")});
    }
    if (row->status == QLatin1String("paused")) {
        QSqlQuery q(m_db.handle());
        q.prepare(
            QStringLiteral("UPDATE meter_sessions SET status = 'active', resumed_at_ms = ? WHERE id = ?"));
        q.addBindValue(m_clock.nowMs());
        q.addBindValue(sessionId);
        if (!execOrLog(q)) {
            return unexpected(MeterError{500, QStringLiteral("database_error")});
        }
    }
    touch(sessionId);
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("active")}};
}

Expected<QJsonObject, MeterError> SessionMeter::end(const QString& userId, const QString& sessionId)
{
    const auto row = load(userId, sessionId);
    const auto user = m_users.byId(userId);
    if (!row || !user) {
        return unexpected(notFound());
    }
    if (!row->open()) {
        return endRecord(*row, *user); // ending twice answers the same record
    }
    return finish(*row, *user, m_clock.nowMs(), false);
}

QJsonObject SessionMeter::finish(const Row& row, const User& user, qint64 atMs, bool byServer)
{
    // Never charge more than the account had left when the session ran over (heartbeats come
    // every 30 seconds, so the server may notice a little late).
    const qint64 available = user.remainingMinutes();
    const qint64 active = std::min(activeMs(row, atMs), available * kMinuteMs);
    const qint64 charged = std::min(minutesRoundedUp(active), available);
    QSqlQuery q(m_db.handle());
    q.prepare(QStringLiteral("UPDATE meter_sessions SET status = 'ended', force_ended = ?, ended_at = ?, "
                             "active_ms = ?, resumed_at_ms = NULL, used_minutes_delta = ? WHERE id = ?"));
    q.addBindValue(byServer ? 1 : 0);
    q.addBindValue(iso(m_clock.nowMs()));
    q.addBindValue(active);
    q.addBindValue(charged);
    q.addBindValue(row.id);
    execOrLog(q);
    m_users.addUsedMinutes(user.id, charged);
    qCInfo(lcDevstack).noquote() << "session" << row.id << "ended" << (byServer ? "by the server" : "")
                                 << "active" << active / 1000 << "s, charged" << charged << "min";
    const auto ended = load(row.userId, row.id);
    const auto updatedUser = m_users.byId(user.id);
    Q_EMIT sessionEnded(row.id, byServer);
    return endRecord(ended ? *ended : row, updatedUser ? *updatedUser : user);
}

QJsonObject SessionMeter::endRecord(const Row& row, const User& user) const
{
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("ended")},
                       {QStringLiteral("active_seconds"), row.activeMs / 1000},
                       {QStringLiteral("used_minutes_delta"), row.usedMinutesDelta},
                       {QStringLiteral("ended_at"), row.endedAt},
                       {QStringLiteral("remaining_quota_minutes"), user.remainingMinutes()}};
}

Expected<QJsonObject, MeterError> SessionMeter::billingStatus(const QString& userId)
{
    const auto user = m_users.byId(userId);
    if (!user) {
        return unexpected(MeterError{401, QStringLiteral("invalid_token")});
    }
    const auto plan = planById(user->planId);
    return QJsonObject{
        {QStringLiteral("plan_id"), user->planId},
        {QStringLiteral("plan_name"), plan ? plan->name : user->planId},
        {QStringLiteral("price_cents"), plan ? plan->priceCents : 0},
        {QStringLiteral("status"), QStringLiteral("active")},
        {QStringLiteral("monthly_minutes"), user->monthlyMinutes},
        {QStringLiteral("used_minutes"), user->usedMinutes},
        {QStringLiteral("bonus_minutes"), user->bonusMinutes},
        {QStringLiteral("remaining_minutes"), user->remainingMinutes()},
        {QStringLiteral("current_period_end"), user->periodEnd},
        {QStringLiteral("cancel_at_period_end"), false},
        {QStringLiteral("has_payment_provider"), false},
    };
}

bool SessionMeter::isOpen(const QString& userId, const QString& sessionId)
{
    const auto row = load(userId, sessionId);
    return row && row->open();
}

void SessionMeter::sweep()
{
    QSqlQuery q(m_db.handle());
    q.prepare(QStringLiteral("SELECT id, user_id FROM meter_sessions WHERE status != 'ended'"));
    QList<QPair<QString, QString>> open;
    if (execOrLog(q)) {
        while (q.next()) {
            open.append({q.value(0).toString(), q.value(1).toString()});
        }
    }
    for (const auto& [id, userId] : open) {
        const auto row = load(userId, id);
        const auto user = m_users.byId(userId);
        if (!row || !user) {
            continue;
        }
        const qint64 now = m_clock.nowMs();
        if (activeMs(*row, now) >= user->remainingMinutes() * kMinuteMs) {
            finish(*row, *user, now, true);
        } else if (wallMs() - row->lastSeenRealMs > m_silentAfterMs) {
            // The client is gone (crashed, killed, offline): count only up to its last call.
            finish(*row, *user, row->lastSeenMeterMs, true);
        }
    }
}

} // namespace velnor::devstack
