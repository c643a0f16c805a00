#pragma once

#include "http_server.h"
#include "store.h"

namespace velmora::server {

inline constexpr int64_t kMaxUploadBytes = 52'428'800;

// Registers every endpoint of the account, archive, device, update and product services on the server.
void registerRoutes(http::Server& server, Store& store);

} // namespace velmora::server
