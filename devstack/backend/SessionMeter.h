// Metered listening sessions: start, heartbeat, pause, resume and end, with active time that
// excludes pauses, whole minutes (rounded up) charged at the end, and sessions ended by the
// server when the quota is used up or the client has gone silent. All open sessions of an
// account draw on its quota together: when their active time adds up to what the account has
// left, every one of them is ended.
#pragma once

#include "core/Expected.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTimer>
#include <optional>

class QSqlQuery;

namespace velnor::devstack {

class Database;
class MeterClock;
class Users;
struct User;

struct MeterError {
    int status = 400;
    QString code;
};

class SessionMeter : public QObject {
    Q_OBJECT
public:
    // Sessions without any call for silentAfterMs (wall clock) are ended at their last call.
    SessionMeter(Database& db, Users& users, const MeterClock& clock, qint64 silentAfterMs,
                 QObject* parent = nullptr);

    Expected<QJsonObject, MeterError> start(const QString& userId);
    Expected<QJsonObject, MeterError> heartbeat(const QString& userId, const QString& sessionId);
    Expected<QJsonObject, MeterError> pause(const QString& userId, const QString& sessionId);
    Expected<QJsonObject, MeterError> resume(const QString& userId, const QString& sessionId);
    Expected<QJsonObject, MeterError> end(const QString& userId, const QString& sessionId);
    Expected<QJsonObject, MeterError> billingStatus(const QString& userId);

    // The session belongs to the user and is active or paused.
    bool isOpen(const QString& userId, const QString& sessionId);
    // The session belongs to the user and is paused.
    bool isPaused(const QString& userId, const QString& sessionId);
    // Audio of the session has just been heard: a session that goes silent is still charged up
    // to the last audio it streamed.
    void noteAudio(const QString& sessionId);
    // The session belongs to the user, open or not.
    bool belongsTo(const QString& userId, const QString& sessionId);
    // Ends every open session of the user (a sign-out everywhere), counting up to now.
    void endAllOf(const QString& userId);
    // The latest metering time any session has recorded (0 when there is none).
    qint64 latestMeterMs();
    // Ends what has used up its quota or gone silent; runs every second by itself.
    void sweep();

Q_SIGNALS:
    void sessionEnded(const QString& sessionId, bool byServer);
    void sessionPaused(const QString& sessionId, bool paused);

private:
    struct Row;
    static Row readRow(const QSqlQuery& query);
    std::optional<Row> load(const QString& userId, const QString& sessionId);
    QList<Row> openRows(const QString& userId);
    qint64 activeMs(const Row& row, qint64 atMs) const;
    // Minutes the user has left once the open sessions are charged as they stand at atMs.
    qint64 remainingAfterOpen(const User& user, qint64 atMs);
    // Ends all open sessions of the user when together they have used up its quota; true then.
    bool enforceQuota(const QString& userId, qint64 atMs);
    bool touch(const QString& sessionId);
    QJsonObject finish(const Row& row, qint64 atMs, bool byServer);
    QJsonObject endRecord(const Row& row, const User& user) const;

    Database& m_db;
    Users& m_users;
    const MeterClock& m_clock;
    qint64 m_silentAfterMs;
    QTimer m_sweepTimer;
    QHash<QString, qint64> m_lastAudioMs; // metering time of each open session's latest audio
};

} // namespace velnor::devstack
