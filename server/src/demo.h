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

// The demo feed's period: one reading per demo device a minute.
constexpr int64_t kDemoFeedPeriod = 60;

// Adds the readings the running and the stopped demo devices would have sent since their last one (at most a day
// back), through the same ingest path as real readings; the offline device is left as it is. Returns how many.
size_t feedDemoDevices(Store& store);

} // namespace velmora::server
