#pragma once

#include "http/api.h"

namespace velmora::server {

// Sign-in, sessions, verification codes and account recovery.
void addAccountRoutes(api::Routes& routes);

} // namespace velmora::server
