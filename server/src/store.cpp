/*
 * Runs the domains' start-up steps in a fixed order; permissions are restricted last, once the
 * folders made here exist.
 */
#include "store.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace velmora::server {

void Store::init() {
    accounts.migrate();
    data.createSchema();
    accounts.loadKey();
    archive.createFolders();
    for (const char* sub : {"images", "downloads"})
        fs::create_directories(fs::path(data.dataDir()) / sub);
    data.restrictPermissions();
}

} // namespace velmora::server
