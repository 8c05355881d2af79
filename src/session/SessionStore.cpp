#include "session/SessionStore.h"

#include <QVariant>

namespace velnor {

std::unique_ptr<QSettings> SessionStore::userSettings()
{
    return std::make_unique<QSettings>(QStringLiteral("Velnor"), QStringLiteral("Velnor"));
}

SessionStore::SessionStore(std::unique_ptr<QSettings> settings)
    : m_settings(std::move(settings))
{}

std::optional<qint64> SessionStore::remainingMinutes() const
{
    const QVariant stored = m_settings->value(kRemainingMinutesKey);
    if (!stored.isValid()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 minutes = stored.toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return minutes;
}

// The remaining minutes change with every heartbeat: QSettings writes them out when the event loop
// is next idle and when it is destroyed, which is soon enough for a figure the next heartbeat renews.
void SessionStore::storeRemainingMinutes(qint64 minutes)
{
    m_settings->setValue(kRemainingMinutesKey, minutes);
}

QString SessionStore::pendingEndSession() const
{
    return m_settings->value(kPendingEndSessionKey).toString();
}

// A pending identifier reaches the file at once: it must survive a crash that follows, as the next
// start ends that session with it. It changes once per session, so the sync costs little.
void SessionStore::storePendingEndSession(const QString& sessionId)
{
    m_settings->setValue(kPendingEndSessionKey, sessionId);
    m_settings->sync();
}

void SessionStore::removePendingEndSession()
{
    m_settings->remove(kPendingEndSessionKey);
    m_settings->sync();
}

} // namespace velnor
