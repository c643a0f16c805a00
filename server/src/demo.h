#pragma once

#include "store.h"

namespace velmora::server {

struct DemoLogin {
    std::string phone;
    std::string authCode;
    std::string password;
};

// Fills a fresh database with one enterprise, a user, devices with 14 days of readings, sample documents and a
// small catalogue with images.
DemoLogin fillDemo(Store& store);

} // namespace velmora::server
