/*
 * Opens a named Qt SQLite connection for the devstack and makes sure its four tables exist. Unless
 * the path is ":memory:", open first creates the folder and the file with owner-only permissions.
 * It then registers a connection under a fresh unique name, opens it and runs the schema
 * statements in order. handle() looks that name up again for every caller, and the destructor
 * closes and removes the connection only when open got as far as naming it.
 */
#include "backend/Database.h"

#include "DevstackLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <fcntl.h>
#include <unistd.h>

namespace velnor::devstack {

namespace {
// Every statement uses IF NOT EXISTS, so running the list against an existing file leaves its
// tables and rows as they are, and an existing table keeps its old columns.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS users ("
    " id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, plan_id TEXT NOT NULL,"
    " monthly_minutes INTEGER NOT NULL, bonus_minutes INTEGER NOT NULL DEFAULT 0,"
    " used_minutes INTEGER NOT NULL DEFAULT 0, period_end TEXT NOT NULL,"
    " referral_code TEXT NOT NULL UNIQUE, referred_by TEXT, created_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS auth_sessions ("
    " id TEXT PRIMARY KEY, user_id TEXT NOT NULL, created_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS refresh_tokens ("
    " token_hash TEXT PRIMARY KEY, auth_session_id TEXT NOT NULL, user_id TEXT NOT NULL,"
    " revoked INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS meter_sessions ("
    " id TEXT PRIMARY KEY, user_id TEXT NOT NULL, status TEXT NOT NULL,"
    " force_ended INTEGER NOT NULL DEFAULT 0, started_at TEXT NOT NULL, ended_at TEXT,"
    " active_ms INTEGER NOT NULL DEFAULT 0, resumed_at_ms INTEGER, last_seen_meter_ms INTEGER NOT NULL,"
    " last_seen_real_ms INTEGER NOT NULL,"
    " used_minutes_delta INTEGER)",
};
} // namespace

// Runs an already prepared query; on failure it logs the driver's error text at critical level and
// returns false, leaving the caller to decide what the failure means.
bool execOrLog(QSqlQuery& query)
{
    if (query.exec()) {
        return true;
    }
    qCCritical(lcDevstack).noquote() << "database error:" << query.lastError().text();
    return false;
}

Database::~Database()
{
    // m_connection stays empty when open returned before naming a connection, so nothing is
    // removed then; the connection is closed before removeDatabase drops the name.
    if (!m_connection.isEmpty()) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

bool Database::open(const QString& path, QString* error)
{
    // ":memory:" skips the folder and file steps, since SQLite keeps that database inside the
    // connection.
    if (path != QLatin1String(":memory:")) {
        const QFileInfo info(path);
        if (!QDir().mkpath(info.absolutePath())) {
            *error = QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
            return false;
        }
        // Create the file private before SQLite opens it: it holds the refresh-token hashes.
        const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            *error = QStringLiteral("cannot open %1").arg(path);
            return false;
        }
        ::close(fd);
    }
    // A fresh uuid-based name per Database keeps two instances from sharing or replacing each
    // other's registered connection.
    m_connection = QStringLiteral("devstack-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    // The tables are created on every open, so a new file and a reused one both end up with the
    // full schema.
    return createSchema(error);
}

bool Database::createSchema(QString* error)
{
    QSqlQuery query(handle());
    for (const char* statement : kSchema) {
        if (!query.exec(QString::fromLatin1(statement))) {
            *error = query.lastError().text();
            return false;
        }
    }
    return true;
}

} // namespace velnor::devstack
