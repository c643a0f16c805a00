#pragma once

#include "store.h"

#include <httplib.h>

namespace velmora::server {

inline constexpr int64_t kMaxUploadBytes = 52'428'800;

// Registers every endpoint of the account, archive, device, update and product services on the server.
void registerRoutes(httplib::Server& server, Store& store);

} // namespace velmora::server
