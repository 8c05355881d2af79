/*
 * Meters how long each user's sessions are active on the MeterClock and charges the minutes used
 * to the account when a session ends. Each session is a meter_sessions row; start, heartbeat,
 * pause, resume and end load the user's row, read the clock and update it, while a one-second
 * timer runs sweep. Before answering, most calls run enforceQuota, which ends all of a user's open
 * sessions through finish once together they have used up the remaining minutes. finish stores the
 * final active time, charges at most what was left and emits sessionEnded, and the last-seen times
 * written by touch let sweep end sessions whose client went silent.
 */
#include "backend/SessionMeter.h"

#include "DevstackLog.h"
#include "backend/Database.h"
#include "backend/MeterClock.h"
#include "backend/Plans.h"
#include "backend/Users.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>
#include <QVariant>

namespace velnor::devstack {

namespace {
constexpr qint64 kMinuteMs = 60'000;

// Timestamps for the started_at and ended_at text columns, in UTC with milliseconds.
QString iso(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Real time, kept apart from the metered clock so silence in sweep is judged in real time even
// when the meter runs faster.
qint64 wallMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Whole seconds count: a session that never got going (a refused start) costs nothing, and any
// part of a minute after that costs the minute.
qint64 minutesRoundedUp(qint64 ms)
{
    // Examples: 999 ms counts as 0 and costs 0 minutes; 59999 ms counts as 59000 and costs 1;
    // 60500 costs 1; 61000 costs 2.
    const qint64 counted = ms / 1000 * 1000;
    return (counted + kMinuteMs - 1) / kMinuteMs;
}

MeterError notFound()
{
    return {404, QStringLiteral("session_not_found")};
}
} // namespace

// In-memory copy of one meter_sessions row: activeMs is time banked by earlier pauses, resumedAtMs
// is where the current active stretch began on the meter clock, and the last-seen fields record
// the last client call on the meter and on the wall clock.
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
    // open also covers paused sessions; running needs an active status with a stretch in progress.
    bool running() const { return status == QLatin1String("active") && resumedAtMs.has_value(); }
};

SessionMeter::SessionMeter(Database& db, Users& users, const MeterClock& clock, qint64 silentAfterMs,
                           QObject* parent)
    : QObject(parent)
    , m_db(db)
    , m_users(users)
    , m_clock(clock)
    , m_silentAfterMs(silentAfterMs)
{
    // The timer belongs to this object, so sweeping stops when the meter is destroyed.
    m_sweepTimer.setInterval(1000);
    connect(&m_sweepTimer, &QTimer::timeout, this, &SessionMeter::sweep);
    m_sweepTimer.start();
}

namespace {
const char* const kRowColumns =
    "SELECT id, user_id, status, force_ended, ended_at, active_ms, resumed_at_ms, "
    "last_seen_meter_ms, last_seen_real_ms, used_minutes_delta FROM meter_sessions ";
} // namespace

// Column positions follow kRowColumns; a NULL resumed_at_ms leaves the optional empty and a NULL
// used_minutes_delta reads as 0.
SessionMeter::Row SessionMeter::readRow(const QSqlQuery& q)
{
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

std::optional<SessionMeter::Row> SessionMeter::load(const QString& userId, const QString& sessionId)
{
    QSqlQuery q(m_db.handle());
    // The session must match both id and user, so another user's session id behaves as not found.
    q.prepare(QString::fromLatin1(kRowColumns) + QStringLiteral("WHERE id = ? AND user_id = ?"));
    q.addBindValue(sessionId);
    q.addBindValue(userId);
    if (!execOrLog(q) || !q.next()) {
        return std::nullopt;
    }
    return readRow(q);
}

QList<SessionMeter::Row> SessionMeter::openRows(const QString& userId)
{
    QSqlQuery q(m_db.handle());
    q.prepare(QString::fromLatin1(kRowColumns) +
              QStringLiteral("WHERE user_id = ? AND status != 'ended' ORDER BY started_at, id"));
    q.addBindValue(userId);
    QList<Row> rows;
    if (execOrLog(q)) {
        while (q.next()) {
            rows.append(readRow(q));
        }
    }
    return rows;
}

// Example: 30000 ms banked and resumed at 100000, read at 160000, gives 90000; the max keeps an
// earlier atMs from subtracting time.
qint64 SessionMeter::activeMs(const Row& row, qint64 atMs) const
{
    if (row.status == QLatin1String("active") && row.resumedAtMs) {
        return row.activeMs + std::max<qint64>(0, atMs - *row.resumedAtMs);
    }
    return row.activeMs;
}

qint64 SessionMeter::latestMeterMs()
{
    QSqlQuery q(m_db.handle());
    // The two-argument MAX is SQLite's per-row maximum and the outer one aggregates over all rows
    // of every user, giving the latest meter time stored; 0 on an empty table or a failed query.
    q.prepare(QStringLiteral(
        "SELECT MAX(MAX(last_seen_meter_ms, COALESCE(resumed_at_ms, 0))) FROM meter_sessions"));
    if (!execOrLog(q) || !q.next()) {
        return 0;
    }
    return q.value(0).toLongLong();
}

bool SessionMeter::touch(const QString& sessionId)
{
    QSqlQuery q(m_db.handle());
    q.prepare(QStringLiteral(
        "UPDATE meter_sessions SET last_seen_meter_ms = ?, last_seen_real_ms = ? WHERE id = ?"));
    // Both clocks are stored: the meter time is where sweep ends a silent session, and the wall
    // time decides when it counts as silent.
    q.addBindValue(m_clock.nowMs());
    q.addBindValue(wallMs());
    q.addBindValue(sessionId);
    return execOrLog(q);
}

// Example: 10 minutes left and open sessions at 61 s and 30 s give charges of 2 and 1, so 7
// remain.
qint64 SessionMeter::remainingAfterOpen(const User& user, qint64 atMs)
{
    // Each open session will be charged its own minutes, rounded up.
    qint64 charged = 0;
    for (const Row& row : openRows(user.id)) {
        charged += minutesRoundedUp(activeMs(row, atMs));
    }
    return std::max<qint64>(0, user.remainingMinutes() - charged);
}

// Returns true only when it ended sessions; an unknown user, no open sessions or unspent quota
// give false.
bool SessionMeter::enforceQuota(const QString& userId, qint64 atMs)
{
    const auto user = m_users.byId(userId);
    const QList<Row> rows = openRows(userId);
    if (!user || rows.isEmpty()) {
        return false;
    }
    qint64 total = 0;
    qint64 running = 0;
    for (const Row& row : rows) {
        total += activeMs(row, atMs);
        running += row.running() ? 1 : 0;
    }
    const qint64 quotaMs = user->remainingMinutes() * kMinuteMs;
    if (total < quotaMs) {
        return false;
    }
    // The quota ran out a little before this check: the running sessions used it up together,
    // so each of them stops where the account's time was spent.
    const qint64 spentAt = running > 0 ? atMs - (total - quotaMs) / running : atMs;
    qCInfo(lcDevstack).noquote() << "quota of user" << userId << "used up by" << rows.size()
                                 << "open session(s); ending them";
    for (const Row& row : rows) {
        // A stretch never ends before it began; paused sessions keep their banked time, since
        // activeMs ignores atMs for them.
        const qint64 endAt = row.resumedAtMs ? std::max(spentAt, *row.resumedAtMs) : spentAt;
        finish(row, endAt, true);
    }
    return true;
}

Expected<QJsonObject, MeterError> SessionMeter::start(const QString& userId)
{
    const auto user = m_users.byId(userId);
    if (!user) {
        return unexpected(MeterError{401, QStringLiteral("invalid_token")});
    }
    const qint64 now = m_clock.nowMs();
    // Sessions that used up the quota by now are charged first, so what is left is read after.
    enforceQuota(userId, now);
    const auto charged = m_users.byId(userId);
    const qint64 remaining = charged ? remainingAfterOpen(*charged, now) : 0;
    // Rounded-up charges of the still open sessions count as used, so a start is refused with 402
    // when they cover what is left.
    if (remaining <= 0) {
        return unexpected(MeterError{402, QStringLiteral("quota_exhausted")});
    }
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QSqlQuery q(m_db.handle());
    q.prepare(QStringLiteral("INSERT INTO meter_sessions (id, user_id, status, started_at, resumed_at_ms, "
                             "last_seen_meter_ms, last_seen_real_ms) VALUES (?, ?, 'active', ?, ?, ?, ?)"));
    q.addBindValue(id);
    q.addBindValue(userId);
    q.addBindValue(iso(now));
    // The session starts active, with its first stretch beginning now and active_ms defaulting to
    // 0.
    q.addBindValue(now);
    q.addBindValue(now);
    q.addBindValue(wallMs());
    if (!execOrLog(q)) {
        return unexpected(MeterError{500, QStringLiteral("database_error")});
    }
    qCInfo(lcDevstack).noquote() << "session" << id << "started, remaining" << remaining << "min";
    return QJsonObject{{QStringLiteral("session_id"), id},
                       {QStringLiteral("started_at"), iso(now)},
                       {QStringLiteral("remaining_quota_minutes"), remaining}};
}

Expected<QJsonObject, MeterError> SessionMeter::heartbeat(const QString& userId, const QString& sessionId)
{
    // Ownership is checked before enforcing the quota, and the row is read again after, because
    // enforcement may have ended this very session.
    if (!load(userId, sessionId)) {
        return unexpected(notFound());
    }
    const qint64 now = m_clock.nowMs();
    enforceQuota(userId, now);
    const auto row = load(userId, sessionId);
    const auto user = m_users.byId(userId);
    if (!row || !user) {
        return unexpected(notFound());
    }
    if (!row->open()) {
        // Any ended row is answered with its stored active time and force_ended true, and its
        // last-seen times are not updated.
        return QJsonObject{{QStringLiteral("active_seconds"), row->activeMs / 1000},
                           {QStringLiteral("remaining_quota_minutes"), user->remainingMinutes()},
                           {QStringLiteral("force_ended"), true}};
    }
    touch(sessionId);
    return QJsonObject{{QStringLiteral("active_seconds"), activeMs(*row, now) / 1000},
                       {QStringLiteral("remaining_quota_minutes"), remainingAfterOpen(*user, now)},
                       {QStringLiteral("force_ended"), false}};
}

// Pausing an already paused session only refreshes its last-seen times; no quota check runs here.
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
    // The current stretch is banked into active_ms and resumed_at_ms cleared, so paused time is
    // not counted.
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
        Q_EMIT sessionPaused(sessionId, true);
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
    // A new stretch starts at the current meter time with the banked time unchanged; resuming an
    // active session only refreshes its last-seen times.
    if (row->status == QLatin1String("paused")) {
        QSqlQuery q(m_db.handle());
        q.prepare(
            QStringLiteral("UPDATE meter_sessions SET status = 'active', resumed_at_ms = ? WHERE id = ?"));
        q.addBindValue(m_clock.nowMs());
        q.addBindValue(sessionId);
        if (!execOrLog(q)) {
            return unexpected(MeterError{500, QStringLiteral("database_error")});
        }
        Q_EMIT sessionPaused(sessionId, false);
    }
    touch(sessionId);
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("active")}};
}

Expected<QJsonObject, MeterError> SessionMeter::end(const QString& userId, const QString& sessionId)
{
    if (!load(userId, sessionId)) {
        return unexpected(notFound());
    }
    // Time the open sessions used up together ends them where the quota ran out.
    enforceQuota(userId, m_clock.nowMs());
    const auto row = load(userId, sessionId);
    const auto user = m_users.byId(userId);
    if (!row || !user) {
        return unexpected(notFound());
    }
    if (!row->open()) {
        return endRecord(*row, *user); // ending twice answers the same record
    }
    // The clock is read again, so the end time can be slightly later than the enforcement check.
    return finish(*row, m_clock.nowMs(), false);
}

// Example: 5 minutes left and 430000 ms active round up to 8 minutes but charge 5, while active_ms
// keeps 430000.
QJsonObject SessionMeter::finish(const Row& row, qint64 atMs, bool byServer)
{
    // The record keeps the true active time; the charge never exceeds what the account had left
    // (other sessions may have been charged meanwhile, and the server notices a spent quota a
    // little late).
    const auto user = m_users.byId(row.userId);
    const qint64 available = user ? user->remainingMinutes() : 0;
    const qint64 active = activeMs(row, atMs);
    const qint64 charged = std::min(minutesRoundedUp(active), available);
    QSqlQuery q(m_db.handle());
    q.prepare(QStringLiteral("UPDATE meter_sessions SET status = 'ended', force_ended = ?, ended_at = ?, "
                             "active_ms = ?, resumed_at_ms = NULL, used_minutes_delta = ? WHERE id = ?"));
    q.addBindValue(byServer ? 1 : 0);
    // ended_at is the current clock even when atMs is earlier (quota or silence), while active_ms
    // is measured up to atMs.
    q.addBindValue(iso(m_clock.nowMs()));
    q.addBindValue(active);
    q.addBindValue(charged);
    q.addBindValue(row.id);
    execOrLog(q);
    // The audio time is dropped so the map holds only sessions that are still open.
    m_lastAudioMs.remove(row.id);
    m_users.addUsedMinutes(row.userId, charged);
    qCInfo(lcDevstack).noquote() << "session" << row.id << "ended" << (byServer ? "by the server" : "")
                                 << "active" << active / 1000 << "s, charged" << charged << "min";
    const auto ended = load(row.userId, row.id);
    const auto updatedUser = m_users.byId(row.userId);
    Q_EMIT sessionEnded(row.id, byServer);
    // When the user row is gone, the record is built with a default User carrying just the id.
    User fallback;
    fallback.id = row.userId;
    return endRecord(ended ? *ended : row, updatedUser ? *updatedUser : fallback);
}

QJsonObject SessionMeter::endRecord(const Row& row, const User& user) const
{
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("ended")},
                       {QStringLiteral("active_seconds"), row.activeMs / 1000},
                       {QStringLiteral("used_minutes_delta"), row.usedMinutesDelta},
                       {QStringLiteral("ended_at"), row.endedAt},
                       {QStringLiteral("remaining_quota_minutes"), user.remainingMinutes()}};
}

// An unknown plan id shows the id as the name with price 0; status, cancellation and payment
// fields are fixed values.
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

bool SessionMeter::isPaused(const QString& userId, const QString& sessionId)
{
    const auto row = load(userId, sessionId);
    return row && row->status == QLatin1String("paused");
}

// Kept only in memory, so a restart loses it and sweep then falls back to the last call.
void SessionMeter::noteAudio(const QString& sessionId)
{
    m_lastAudioMs.insert(sessionId, m_clock.nowMs());
}

bool SessionMeter::belongsTo(const QString& userId, const QString& sessionId)
{
    return load(userId, sessionId).has_value();
}

void SessionMeter::endAllOf(const QString& userId)
{
    const qint64 now = m_clock.nowMs();
    // When the quota check already ended the sessions, nothing is left to end.
    if (enforceQuota(userId, now)) {
        return;
    }
    for (const Row& row : openRows(userId)) {
        finish(row, now, true);
    }
}

void SessionMeter::sweep()
{
    // User ids are collected first, so the SELECT is not being read while finish updates the same
    // table.
    QSqlQuery q(m_db.handle());
    q.prepare(QStringLiteral("SELECT DISTINCT user_id FROM meter_sessions WHERE status != 'ended'"));
    QStringList users;
    if (execOrLog(q)) {
        while (q.next()) {
            users << q.value(0).toString();
        }
    }
    for (const QString& userId : users) {
        if (enforceQuota(userId, m_clock.nowMs())) {
            continue;
        }
        for (const Row& row : openRows(userId)) {
            // Silence is measured on the wall clock, so a faster meter clock does not shorten the
            // timeout, while the end time is taken on the meter clock.
            if (wallMs() - row.lastSeenRealMs > m_silentAfterMs) {
                // The client is gone (crashed, killed, offline): count only up to its last call,
                // or up to the last audio it streamed when that came later.
                finish(row, std::max(row.lastSeenMeterMs, m_lastAudioMs.value(row.id, 0)), true);
            }
        }
    }
}

} // namespace velnor::devstack
