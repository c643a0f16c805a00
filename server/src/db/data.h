#pragma once

#include "db/database.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::server {

struct AuditEntry {
    int64_t time = 0;
    std::string address;
    std::string account;
    std::string action;
    std::string detail;
};

// The service's one database and data folder, shared by every domain. The connection is used by one thread at a
// time: every domain holds `mutex` while it uses `db`. `dbPath` is a SQLite file or a PostgreSQL connection string.
class Data {
  public:
    Data(const std::string& dbPath, std::string dataDir);

    Database db;
    std::recursive_mutex mutex;

    const std::string& dbPath() const { return m_dbPath; }
    const std::string& dataDir() const { return m_dataDir; }
    int64_t now() const { return m_now(); } // seconds since the epoch
    void setNow(std::function<int64_t()> now) { m_now = std::move(now); }

    void createSchema();                            // applies the migrations not yet applied (idempotent)
    int schemaVersion();                            // the newest migration applied
    int64_t changeCounter(const std::string& name); // bumped by the database on every change to the table named
    // Restricts the data folder and the database files to the service's owner, also when made before this rule.
    void restrictPermissions();

    std::optional<std::string> setting(const std::string& key);
    void setSetting(const std::string& key, const std::string& value);

    void requireEnterprise(int64_t enterpriseId); // throws ServiceError("企业不存在")

    // The audit trail: a record in the database and a line in the server's log.
    void audit(const std::string& address, const std::string& account, const std::string& action,
               const std::string& detail = {});
    std::vector<AuditEntry> auditTrail(size_t count = 50);

  private:
    std::string m_dbPath;
    std::string m_dataDir;
    std::function<int64_t()> m_now;
};

std::string enterpriseLabel(int64_t id); // "enterprise#ID", as the audit trail names an enterprise

} // namespace velmora::server
