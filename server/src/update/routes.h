#pragma once

#include "http/api.h"

namespace velmora::server {

class Updates;

// The update check's plain-text answers, and the download page the update gate leads to.
void addUpdateRoutes(api::Routes& routes, Updates& updates, const std::string& dataDir);

} // namespace velmora::server
