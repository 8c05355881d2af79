// The speech relay of the devstack: WS /stt and the question-answering endpoints.
#pragma once

#include "DevstackOptions.h"

namespace velnor::devstack {

class Backend;
class HttpServer;

class Relay {
public:
    Relay(const DevstackOptions& options, Backend& backend);
    ~Relay();
    void addRoutes(HttpServer& server);

private:
    const DevstackOptions& m_options;
    Backend& m_backend;
};

} // namespace velnor::devstack
