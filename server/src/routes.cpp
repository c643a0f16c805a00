#include "routes.h"

#include "accounts/routes.h"
#include "archive/routes.h"
#include "catalogue/routes.h"
#include "devices/routes.h"
#include "update/routes.h"

#include <iostream>

namespace velmora::server {

void Service::addRoutes(http::Server& server) {
    api::Routes routes(server, m_store.accounts);
    addAccountRoutes(routes);
    addArchiveRoutes(routes, m_store.archive);
    addDeviceRoutes(routes, m_store.devices);
    addCatalogueRoutes(routes, m_store.catalogue);
    addUpdateRoutes(routes, m_store.updates, m_store.dataDir());
    m_chat.addRoutes(server);
    m_viewer.addRoutes(server);
    // Requests are logged by path only: query strings can carry a session token.
    server.setLogger([](const std::string& line) { http::writeLine(std::cout, line); });
}

} // namespace velmora::server
