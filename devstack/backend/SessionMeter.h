// Metered listening sessions: start, heartbeat, pause, resume and end, with active time that
// excludes pauses, whole minutes (rounded up) charged at the end, and sessions ended by the
// server when the quota is used up or the client has gone silent.
#pragma once

#include "core/Expected.h"

#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <optional>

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
    // Ends what has used up its quota or gone silent; runs every second by itself.
    void sweep();

Q_SIGNALS:
    void sessionEnded(const QString& sessionId, bool byServer);

private:
    struct Row;
    std::optional<Row> load(const QString& userId, const QString& sessionId);
    qint64 activeMs(const Row& row, qint64 atMs) const;
    bool touch(const QString& sessionId);
    QJsonObject finish(const Row& row, const User& user, qint64 atMs, bool byServer);
    QJsonObject endRecord(const Row& row, const User& user) const;

    Database& m_db;
    Users& m_users;
    const MeterClock& m_clock;
    qint64 m_silentAfterMs;
    QTimer m_sweepTimer;
};

} // namespace velnor::devstack
