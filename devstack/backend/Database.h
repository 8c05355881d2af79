// The devstack's SQLite database (a file, or ":memory:"): opens it and creates the tables.
#pragma once

#include <QSqlDatabase>
#include <QString>

namespace velnor::devstack {

class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens path (":memory:" for a private in-memory database); a file is created 0600.
    bool open(const QString& path, QString* error);
    QSqlDatabase handle() const { return QSqlDatabase::database(m_connection, false); }

private:
    bool createSchema(QString* error);
    QString m_connection;
};

// Logs a failed statement and tells whether it ran.
bool execOrLog(class QSqlQuery& query);

} // namespace velnor::devstack
