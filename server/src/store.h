#pragma once

#include "accounts/accounts.h"
#include "archive/archive.h"
#include "catalogue/catalogue.h"
#include "db/data.h"
#include "devices/devices.h"
#include "update/update.h"

#include <string>

namespace velmora::server {

// The service's data, one object per domain over one database and data folder. Every method is safe to call
// from several request threads.
class Store {
  public:
    Store(const std::string& dbPath, const std::string& dataDir, CodeSender* sender = nullptr)
        : data(dbPath, dataDir), accounts(data, sender), archive(data), devices(data), catalogue(data), updates(data) {}

    void init(); // brings the database up to date and makes the data folders (idempotent)

    Data data;
    Accounts accounts;
    Archive archive;
    Devices devices;
    Catalogue catalogue;
    Updates updates;

    int64_t now() const { return data.now(); }
    void setNow(std::function<int64_t()> now) { data.setNow(std::move(now)); }
    const std::string& dataDir() const { return data.dataDir(); }
};

} // namespace velmora::server
