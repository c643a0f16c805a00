#include "routes.h"

#include "accounts/routes.h"
#include "archive/routes.h"
#include "catalogue/routes.h"
#include "devices/routes.h"
#include "update/routes.h"

#include <iostream>

namespace velmora::server {

void registerRoutes(http::Server& server, Store& store) {
    api::Routes routes(server, store.accounts);
    addAccountRoutes(routes);
    addArchiveRoutes(routes, store.archive);
    addDeviceRoutes(routes, store.devices);
    addCatalogueRoutes(routes, store.catalogue);
    addUpdateRoutes(routes, store.updates, store.dataDir());
    // Requests are logged by path only: query strings can carry a session token.
    server.setLogger([](const std::string& line) { std::cout << line << std::endl; });
}

} // namespace velmora::server
