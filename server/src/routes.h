#pragma once

#include "http/server.h"
#include "store.h"

namespace velmora::server {

// Every route of the service, domain by domain.
void registerRoutes(http::Server& server, Store& store);

} // namespace velmora::server
