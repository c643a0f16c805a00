#pragma once

#include "common/limits.h"
#include "db/data.h"

#include <memory>
#include <string>

namespace velmora::server {

// Attempt limits and rate windows kept in the service's database, so that every instance serving it counts
// alike: a lockout earned on one holds on all. `scope` names the limit ("login-account", …).
std::unique_ptr<AttemptLimiter::Storage> sharedAttempts(Data& data, std::string scope);
std::unique_ptr<WindowCounter::Storage> sharedWindow(Data& data, std::string scope);

} // namespace velmora::server
