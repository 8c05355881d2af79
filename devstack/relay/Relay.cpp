#include "relay/Relay.h"

namespace velnor::devstack {

Relay::Relay(const DevstackOptions& options, Backend& backend)
    : m_options(options)
    , m_backend(backend)
{}

Relay::~Relay() = default;

void Relay::addRoutes(HttpServer&) {}

} // namespace velnor::devstack
