// The stand-in web site: the sign-in page that hands tokens back to the app through the
// velnor://auth callback URL, and the plain pages the app links to.
#pragma once

namespace velnor::devstack {

class Backend;
class HttpServer;

void addSiteRoutes(HttpServer& server, Backend& backend);

} // namespace velnor::devstack
