/*
 * Holds the service's SQLite schema and the basic operations on it: settings, the check that an
 * enterprise exists, and the audit trail. Methods that touch the database hold the object's mutex
 * from preparing a statement to reading its last row, so threads take turns on the one connection.
 * createSchema has to run before the others can find their tables. Audit entries go both to a
 * table and to the log, and restrictPermissions narrows access to the files on disk.
 */
#include "db/data.h"

#include "common/service.h"
#include "http/server.h"

#include <ctime>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace velmora::server {

namespace {

// IF NOT EXISTS lets this run on a database that already has its tables, but it also leaves those
// tables as they are: a column added here does not reach an existing database. enterprises and
// users refer to each other; holder_user_id may be NULL, so an enterprise can be stored before its
// first user. The indexes put the owner first and the time or id second, which suits reading one
// device's or phone's rows in order.
const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS enterprises(
  id INTEGER PRIMARY KEY, name TEXT NOT NULL, auth_code_hash TEXT NOT NULL UNIQUE,
  holder_user_id INTEGER REFERENCES users(id), auth_code_weak INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS users(
  id INTEGER PRIMARY KEY, enterprise_id INTEGER NOT NULL REFERENCES enterprises(id),
  phone TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
  token_hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id),
  expires_at INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS codes(
  id INTEGER PRIMARY KEY, phone TEXT NOT NULL, code TEXT NOT NULL, created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL, tries INTEGER NOT NULL DEFAULT 0, used INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS codes_by_phone ON codes(phone, id);
CREATE TABLE IF NOT EXISTS files(
  id INTEGER PRIMARY KEY, enterprise_id INTEGER NOT NULL REFERENCES enterprises(id), category TEXT NOT NULL,
  folder TEXT NOT NULL DEFAULT '', name TEXT NOT NULL, size INTEGER NOT NULL, modified_at INTEGER NOT NULL,
  access_password TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS files_by_place ON files(enterprise_id, category, folder);
CREATE TABLE IF NOT EXISTS devices(
  id INTEGER PRIMARY KEY, enterprise_id INTEGER NOT NULL REFERENCES enterprises(id), machine_id TEXT NOT NULL,
  sensor_id TEXT NOT NULL, name TEXT NOT NULL, unit_name TEXT NOT NULL DEFAULT '',
  unit_symbol TEXT NOT NULL DEFAULT '', type INTEGER NOT NULL DEFAULT 1, yuzhi REAL,
  UNIQUE(machine_id, sensor_id));
CREATE TABLE IF NOT EXISTS readings(
  device_id INTEGER NOT NULL REFERENCES devices(id), time INTEGER NOT NULL, value REAL NOT NULL);
CREATE INDEX IF NOT EXISTS readings_by_device ON readings(device_id, time);
CREATE TABLE IF NOT EXISTS device_events(
  device_id INTEGER NOT NULL REFERENCES devices(id), time INTEGER NOT NULL, state TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS events_by_device ON device_events(device_id, time);
CREATE TABLE IF NOT EXISTS products(position INTEGER PRIMARY KEY, body TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS ingest_tokens(
  token_hash TEXT PRIMARY KEY, enterprise_id INTEGER NOT NULL REFERENCES enterprises(id),
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS audit(
  id INTEGER PRIMARY KEY, time INTEGER NOT NULL, address TEXT NOT NULL, account TEXT NOT NULL,
  action TEXT NOT NULL, detail TEXT NOT NULL);
)sql";

} // namespace

std::string enterpriseLabel(int64_t id) {
    return "enterprise#" + std::to_string(id);
}

Data::Data(const std::string& dbPath, std::string dataDir)
    : db(dbPath), m_dbPath(dbPath), m_dataDir(std::move(dataDir)), m_now([] { return int64_t(std::time(nullptr)); }) {}

void Data::createSchema() {
    std::lock_guard lock(mutex);
    db.exec(kSchema);
}

// Best effort: a mode that cannot be set is passed over without a report. Directories keep the
// execute bit because entering them needs it; only the data directory and its direct
// subdirectories are changed, not deeper levels.
void Data::restrictPermissions() {
    std::error_code ignored;
    fs::permissions(m_dataDir, fs::perms::owner_all, ignored);
    for (const auto& entry : fs::directory_iterator(m_dataDir, ignored))
        if (entry.is_directory(ignored))
            fs::permissions(entry.path(), fs::perms::owner_all, ignored);
    // SQLite keeps recent writes in the -wal file and its index in -shm, so they need the same
    // protection as the database. They exist only at times, hence the check before each change.
    for (const std::string& path :
         {m_dbPath, m_dbPath + "-wal", m_dbPath + "-shm", (fs::path(m_dataDir) / "outbox.txt").string()})
        if (fs::exists(path, ignored))
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ignored);
}

std::optional<std::string> Data::setting(const std::string& key) {
    std::lock_guard lock(mutex);
    auto row = db.prepare("SELECT value FROM settings WHERE key = ?");
    // A missing key gives nullopt, which callers can tell apart from a stored empty value.
    if (!row.bindAll(key).step())
        return std::nullopt;
    return row.text(0);
}

void Data::setSetting(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex);
    // REPLACE works through the primary key on key: an existing row is swapped for the new one, so
    // a key has one value at most.
    db.prepare("INSERT OR REPLACE INTO settings(key, value) VALUES(?, ?)").bindAll(key, value).run();
}

// The lock ends with the check, so the answer holds for that moment only; a later statement does
// not run under it.
void Data::requireEnterprise(int64_t enterpriseId) {
    std::lock_guard lock(mutex);
    if (!db.prepare("SELECT 1 FROM enterprises WHERE id = ?").bindAll(enterpriseId).step())
        throw ServiceError("企业不存在");
}

void Data::audit(const std::string& address, const std::string& account, const std::string& action,
                 const std::string& detail) {
    std::lock_guard lock(mutex);
    // The row comes first: if the insert throws, no log line claims an entry that was not stored.
    // The table keeps the texts as given, while the log line passes them through http::printable.
    db.prepare("INSERT INTO audit(time, address, account, action, detail) VALUES(?, ?, ?, ?, ?)")
        .bindAll(now(), address, account, action, detail)
        .run();
    std::string line = "audit " + action + " account=" + (account.empty() ? "-" : http::printable(account)) +
                       " address=" + http::printable(address);
    if (!detail.empty())
        line += ' ' + http::printable(detail);
    // Written while the mutex is still held, so the log lines follow the order of the rows.
    http::writeLine(std::clog, line);
}

std::vector<AuditEntry> Data::auditTrail(size_t count) {
    std::lock_guard lock(mutex);
    // The inner query picks the newest rows and the outer one turns them back to oldest first:
    // with ids 1 to 10 and a count of 3, the result is 8, 9, 10. The column order must match the
    // fields of AuditEntry, which are filled by position.
    auto rows = db.prepare("SELECT time, address, account, action, detail FROM "
                           "(SELECT * FROM audit ORDER BY id DESC LIMIT ?) ORDER BY id");
    rows.bindAll(int64_t(count));
    std::vector<AuditEntry> out;
    while (rows.step())
        out.push_back({rows.integer(0), rows.text(1), rows.text(2), rows.text(3), rows.text(4)});
    return out;
}

} // namespace velmora::server
