#pragma once

#include "http/api.h"

namespace velmora::server {

class Catalogue;

// The product list and pictures: their own answer layout, no envelope, no session.
void addCatalogueRoutes(api::Routes& routes, Catalogue& catalogue);

} // namespace velmora::server
