// One running app per user. The first instance listens on a local socket that only this user can
// reach; a later start hands its open request (a callback URL, or nothing) to it and exits. The
// listener takes messages only from processes of the same user and only up to a small size. Main
// thread only.
#pragma once

#include "core/Expected.h"

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <memory>

class QLocalSocket;

namespace velnor {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    // Longer than any callback URL; a longer message is dropped.
    static constexpr qint64 kMaxMessageBytes = 16 * 1024;

    // The socket of this user: in $XDG_RUNTIME_DIR when it is the user's own private folder, else in
    // the folder velnor-UID under the temporary folder, made 0700 when absent. An error text when that
    // folder is not this user's private folder (a link, another owner, open to others).
    static Expected<QString, QString> socketPath();

    enum class HandOver {
        taken,           // the running instance confirmed taking the message
        nobodyListening, // no instance runs: this start is the first
        unanswered,      // an instance took the connection and did not confirm within the time
    };
    // Hands message to the instance listening at path, waiting up to timeoutMs for each step.
    static HandOver handOver(const QString& path, const QString& message, int timeoutMs = 3000);

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // Listens at path. A socket left by an instance that no longer runs (a crash, kill -9) is removed
    // first; false with errorString() when another process listens there or the path is unusable.
    bool listen(const QString& path);
    QString errorString() const { return m_error; }

Q_SIGNALS:
    // A later start asked for this (a URL as given on its command line, or an empty text).
    void messageReceived(const QString& message);

private:
    void accept();
    void read(QLocalSocket* socket);

    QLocalServer m_server;
    QString m_error;
};

} // namespace velnor
