/*
 * Builds the backend and HTTP server at construction, but opens the database, creates the relay,
 * registers the routes and listens only in start(). The metering clock is the caller's or one of
 * its own. The destructor tears down the relay and the server before the backend.
 */
#include "Devstack.h"

#include "DevstackLog.h"
#include "backend/Backend.h"
#include "http/HttpServer.h"
#include "relay/Relay.h"
#include "site/SiteRoutes.h"

namespace velnor::devstack {

Devstack::Devstack(DevstackOptions options, const MeterClock* clock)
    : m_options(std::move(options))
{
    // Without a caller's clock, the own ScaledClock runs at the options' time scale.
    if (!clock) {
        m_ownClock = std::make_unique<ScaledClock>(m_options.timeScale);
        clock = m_ownClock.get();
    }
    BackendConfig config;
    config.dbPath = m_options.dbPath;
    config.anonKey = m_options.anonKey;
    config.jwtSecret = m_options.jwtSecret;
    config.accessTtlSecs = m_options.accessTtlSecs;
    // Seconds become milliseconds, e.g. the default 120 s gives 120000.
    config.silentAfterMs = m_options.silentAfterSecs * 1000;
    config.demoEmail = m_options.demoEmail;
    config.demoPlan = m_options.demoPlan;
    config.demoPlanGiven = m_options.demoPlanGiven;
    config.demoMinutes = m_options.demoMinutes;
    m_backend = std::make_unique<Backend>(config, *clock);
    HttpLimits limits;
    limits.idleTimeoutMs = m_options.idleTimeoutSecs * 1000;
    m_server = std::make_unique<HttpServer>(limits);
}

Devstack::~Devstack()
{
    // Connections and open replies first: they watch the backend's sessions.
    m_relay.reset();
    // Left to member order, m_backend would be destroyed before m_server, since it is declared
    // after it.
    m_server.reset();
}

bool Devstack::start(QString* error)
{
    if (!m_backend->open(error)) {
        return false;
    }
    if (m_ownClock) {
        // Only the own clock resumes from the latest meter time stored in the opened database; a
        // caller's clock is left as it is.
        m_ownClock->continueFrom(m_backend->meter().latestMeterMs());
    }
    // The relay needs the backend, so it can only be made after open() succeeds.
    m_relay = std::make_unique<Relay>(m_options, *m_backend);
    m_backend->addRoutes(*m_server);
    addSiteRoutes(*m_server, *m_backend);
    m_relay->addRoutes(*m_server);
    m_port = m_server->listen(m_options.address, m_options.port);
    // listen() gives 0 when it fails; the routes are already registered by then.
    if (m_port == 0) {
        *error = QStringLiteral("cannot listen on %1:%2 (in use?)")
                     .arg(m_options.address.toString())
                     .arg(m_options.port);
        return false;
    }
    if (!m_options.address.isLoopback()) {
        qCInfo(lcDevstack).noquote()
            << "note: serving beyond this machine; the devstack is for development only";
    }
    qCInfo(lcDevstack).noquote() << "serving backend, site and relay on" << m_options.address.toString()
                                 << "port" << m_port << "recognizer" << m_options.recognizer << "answers"
                                 << m_options.answerEngine;
    return true;
}

} // namespace velnor::devstack
