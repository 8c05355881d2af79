// velnor-devstack assembled: the backend, the site and the speech relay behind one HTTP server.
#pragma once

#include "DevstackOptions.h"

#include <memory>

namespace velnor::devstack {

class Backend;
class HttpServer;
class MeterClock;
class Relay;
class ScaledClock;

class Devstack {
public:
    // clock: the metering clock (must outlive this); none: wall-clock time scaled by the options.
    explicit Devstack(DevstackOptions options, const MeterClock* clock = nullptr);
    ~Devstack();

    bool start(QString* error);
    quint16 port() const { return m_port; }
    Backend& backend() { return *m_backend; }

private:
    DevstackOptions m_options;
    std::unique_ptr<ScaledClock> m_ownClock;
    std::unique_ptr<HttpServer> m_server;
    std::unique_ptr<Backend> m_backend;
    std::unique_ptr<Relay> m_relay;
    quint16 m_port = 0;
};

} // namespace velnor::devstack
