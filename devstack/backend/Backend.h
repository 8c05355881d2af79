// The stand-in for the hosted backend: accounts and sign-in, metered sessions, billing and the
// referrals table, over one SQLite database.
#pragma once

#include "backend/AuthService.h"
#include "backend/Database.h"
#include "backend/MeterClock.h"
#include "backend/RequestGuard.h"
#include "backend/SessionMeter.h"
#include "backend/Users.h"

#include <memory>
#include <optional>

namespace velnor::devstack {

class HttpServer;

struct BackendConfig {
    QString dbPath;       // a file, or ":memory:"
    QByteArray anonKey;   // the public key every backend request must carry as "apikey"
    QByteArray jwtSecret; // signs access tokens
    qint64 accessTtlSecs = 3600;
    qint64 silentAfterMs = 120'000;
    QString demoEmail;
    QString demoPlan;                  // plan of a new demo user
    std::optional<qint64> demoMinutes; // minutes per period; when set, also applied to an existing demo user
    bool demoPlanGiven = false;        // apply demoPlan to an existing demo user too
};

class Backend {
public:
    // clock: the metering clock; it must outlive the backend.
    Backend(BackendConfig config, const MeterClock& clock);
    ~Backend();

    // Opens the database and makes sure the demo user exists.
    bool open(QString* error);
    void addRoutes(HttpServer& server);

    // Finds the account of email, creating it on the free plan when it is new; a new account
    // records who referred it when referralCode is another account's code.
    std::optional<User> userForSignIn(const QString& email, const QString& referralCode = {});

    // Ends sign-ins; signing out everywhere also ends the user's open sessions (and with them
    // their speech streams).
    void signOut(const AccessClaims& claims, SignOutScope scope);

    const BackendConfig& config() const { return m_config; }
    Users& users() { return *m_users; }
    AuthService& auth() { return *m_auth; }
    SessionMeter& meter() { return *m_meter; }
    const RequestGuard& guard() const { return *m_guard; }

private:
    bool ensureDemoUser(QString* error);

    BackendConfig m_config;
    const MeterClock& m_clock;
    Database m_db;
    std::unique_ptr<Users> m_users;
    std::unique_ptr<AuthService> m_auth;
    std::unique_ptr<SessionMeter> m_meter;
    std::unique_ptr<RequestGuard> m_guard;
};

// The route groups, one file each.
void addAuthRoutes(HttpServer& server, Backend& backend);
void addFunctionRoutes(HttpServer& server, Backend& backend);
void addRestRoutes(HttpServer& server, Backend& backend);

} // namespace velnor::devstack
