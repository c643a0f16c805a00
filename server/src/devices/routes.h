#pragma once

#include "http/api.h"

namespace velmora::server {

class Devices;

// The device list, a device's charts, and readings sent in by an enterprise's collector.
void addDeviceRoutes(api::Routes& routes, Devices& devices);

} // namespace velmora::server
