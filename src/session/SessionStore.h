// What a listening session keeps in the user's settings between runs: the last known remaining minutes,
// and the backend session still to be ended (the next start closes one a crash left open).
#pragma once

#include <QSettings>
#include <QString>
#include <memory>
#include <optional>

namespace velnor {

class SessionStore {
public:
    static inline const QString kPendingEndSessionKey = QStringLiteral("Velnor.PendingEndSessionID");
    static inline const QString kRemainingMinutesKey = QStringLiteral("Velnor.RemainingMinutes");

    // The user's settings store: organisation and application "Velnor".
    static std::unique_ptr<QSettings> userSettings();

    explicit SessionStore(std::unique_ptr<QSettings> settings);

    // The stored minutes; a value that is not a whole number is treated as never stored.
    std::optional<qint64> remainingMinutes() const;
    void storeRemainingMinutes(qint64 minutes);

    // The identifier of the backend session that is still to be ended; empty when there is none.
    QString pendingEndSession() const;
    void storePendingEndSession(const QString& sessionId);
    void removePendingEndSession();

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace velnor
