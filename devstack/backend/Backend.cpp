/*
 * Builds the backend's services over one database and keeps the demo account in line with the
 * configuration. open must succeed before the accessors or addRoutes are used, because only open
 * sets the service pointers. It opens the database, creates Users first, then AuthService and
 * SessionMeter, which both take the Users, then RequestGuard, which takes the AuthService.
 */
#include "backend/Backend.h"

#include "DevstackLog.h"
#include "backend/Plans.h"

namespace velnor::devstack {

Backend::Backend(BackendConfig config, const MeterClock& clock)
    : m_config(std::move(config))
    , m_clock(clock)
{}

Backend::~Backend() = default;

bool Backend::open(QString* error)
{
    if (!m_db.open(m_config.dbPath, error)) {
        return false;
    }
    m_users = std::make_unique<Users>(m_db);
    m_auth = std::make_unique<AuthService>(m_db, *m_users, m_config.jwtSecret, m_config.accessTtlSecs);
    m_meter = std::make_unique<SessionMeter>(m_db, *m_users, m_clock, m_config.silentAfterMs);
    m_guard = std::make_unique<RequestGuard>(m_config.anonKey, *m_auth);
    return ensureDemoUser(error);
}

void Backend::addRoutes(HttpServer& server)
{
    addAuthRoutes(server, *this);
    addFunctionRoutes(server, *this);
    addRestRoutes(server, *this);
}

bool Backend::ensureDemoUser(QString* error)
{
    // An unknown demo plan makes open fail with this message, before any user is touched.
    const auto plan = planById(m_config.demoPlan);
    if (!plan) {
        *error = QStringLiteral("unknown plan \"%1\" (known: free, pro)").arg(m_config.demoPlan);
        return false;
    }
    // demoMinutes, when given, overrides the plan's monthly minutes for a new demo user.
    const qint64 minutes = m_config.demoMinutes.value_or(plan->monthlyMinutes);
    const auto existing = m_users->byEmail(m_config.demoEmail);
    if (!existing) {
        if (!m_users->create(m_config.demoEmail, plan->id, minutes)) {
            *error = QStringLiteral("cannot create the demo user");
            return false;
        }
        qCInfo(lcDevstack).noquote() << "demo user" << m_config.demoEmail << "created on plan" << plan->id
                                     << "with" << minutes << "minutes";
        return true;
    }
    // An existing demo user changes only when asked: with only demoMinutes=30 it keeps its plan
    // and gets 30 minutes; with only demoPlanGiven for "pro" it moves to pro with pro's monthly
    // minutes.
    if (m_config.demoPlanGiven || m_config.demoMinutes) {
        const QString planId = m_config.demoPlanGiven ? plan->id : existing->planId;
        const qint64 monthly = m_config.demoMinutes.value_or(
            m_config.demoPlanGiven ? plan->monthlyMinutes : existing->monthlyMinutes);
        m_users->setPlan(existing->id, planId, monthly);
    }
    return true;
}

void Backend::signOut(const AccessClaims& claims, SignOutScope scope)
{
    m_auth->signOut(claims, scope);
    // Only a global sign-out also ends the user's open metered sessions.
    if (scope == SignOutScope::Global) {
        m_meter->endAllOf(claims.userId);
    }
}

std::optional<User> Backend::userForSignIn(const QString& email, const QString& referralCode)
{
    if (auto user = m_users->byEmail(email)) {
        return user;
    }
    // A referral code that matches no account is ignored, and the new free account records no
    // referrer.
    const auto referrer = referralCode.isEmpty() ? std::nullopt : m_users->byReferralCode(referralCode);
    const auto free = planById(QStringLiteral("free"));
    return m_users->create(email, free->id, free->monthlyMinutes,
                           referrer ? referrer->referralCode : QString());
}

} // namespace velnor::devstack
