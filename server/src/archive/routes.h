#pragma once

#include "http/api.h"

namespace velmora::server {

class Archive;

// Listing, upload, move and download of the archive's documents.
void addArchiveRoutes(api::Routes& routes, Archive& archive);

} // namespace velmora::server
