#include "store.h"

#include "names.h"

#include "velmora_version.h"

#include "models/ledger_categories.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sodium.h>
#include <sstream>
#include <thread>
#include <zlib.h>

namespace fs = std::filesystem;

namespace velmora::server {

namespace {

// The current schema. A database from before authorization codes were hashed is migrated by Store::migrate.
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

constexpr size_t kIngestBatch = 500; // rows per transaction: other requests get the lock between batches

constexpr int64_t kOfflineAfter = 15 * 60;

std::string newKey() {
    std::string key(crypto_generichash_KEYBYTES, '\0');
    randombytes_buf(key.data(), key.size());
    return key;
}

// The authorization-code key as stored: hex text of the right length, or the database is not ours to use.
std::string keyFromHex(const std::string& text) {
    std::string key(crypto_generichash_KEYBYTES, '\0');
    size_t length = 0;
    if (text.size() != key.size() * 2 ||
        sodium_hex2bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), text.c_str(), text.size(), nullptr,
                       &length, nullptr) != 0 ||
        length != key.size())
        throw std::runtime_error("the authorization-code key in the database is damaged");
    return key;
}

std::string randomFrom(const std::string& alphabet, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += alphabet[randombytes_uniform(uint32_t(alphabet.size()))];
    return out;
}

// One file record, written by SQLite from a row of "files" (local time, like formatLocalTime).
const char* kFileJsonSql =
    "json_object('id', id, 'name', name, 'isFolder', json('false'), "
    "'date', datetime(modified_at, 'unixepoch', 'localtime'), "
    "'formattedDate', strftime('%Y-%m-%d %H:%M', modified_at, 'unixepoch', 'localtime'), "
    "'size', size, 'formattedSize', CASE WHEN size < 1024 THEN size || ' B' "
    "WHEN size < 1048576 THEN printf('%.1f KB', size / 1024.0) ELSE printf('%.1f MB', size / 1048576.0) END, "
    "'folder', NULLIF(folder, ''), 'access_password', access_password)";

int64_t parseTime(const std::string& text) {
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::stoll(text);
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    if (in.fail()) {
        std::istringstream iso(text);
        iso >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
        if (iso.fail())
            throw ServiceError("无法识别的时间: " + text);
    }
    tm.tm_isdst = -1;
    return int64_t(std::mktime(&tm));
}

std::vector<std::string> splitCsv(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ','))
        fields.push_back(field);
    if (!line.empty() && line.back() == ',')
        fields.emplace_back();
    for (auto& f : fields) {
        while (!f.empty() && std::isspace(static_cast<unsigned char>(f.back())))
            f.pop_back();
        while (!f.empty() && std::isspace(static_cast<unsigned char>(f.front())))
            f.erase(f.begin());
    }
    return fields;
}

} // namespace

std::string formatLocalTime(int64_t epochSeconds) {
    const std::time_t t = std::time_t(epochSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
    return buffer;
}

std::string hexOf(const unsigned char* data, size_t size) {
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), data, size);
    out.pop_back();
    return out;
}

std::string gzipOf(const std::string& data) {
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib failed to initialise");
    std::string out(deflateBound(&stream, uLong(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("zlib failed to compress");
    return out;
}

std::string randomDigits(int count) {
    return randomFrom("0123456789", size_t(count));
}

std::string randomToken(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    return hexOf(raw.data(), raw.size());
}

std::string hashPassword(const std::string& password) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return out;
}

bool verifyPassword(const std::string& hash, const std::string& password) {
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

Store::Store(const std::string& dbPath, std::string dataDir, CodeSender* sender)
    : m_db(dbPath), m_dbPath(dbPath), m_dataDir(std::move(dataDir)), m_sender(sender),
      m_now([] { return int64_t(std::time(nullptr)); }),
      m_hashing(std::max(1u, std::thread::hardware_concurrency() / 2), 64), m_loginByAccount({5, 30, 15 * 60, 3600}),
      m_loginByAddress({20, 60, 15 * 60, 3600, false}), m_codeLoginByPhone({10, 5 * 60, 3600, 3600}),
      m_recoveryByEnterprise({5, 3600, 24 * 3600, 24 * 3600}),
      m_recoveryByAddress({10, 15 * 60, 24 * 3600, 24 * 3600, false}), m_codesByAddress(10, 3600),
      m_codesOverall(1000, 3600) {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium failed to initialise");
}

void Store::init() {
    std::lock_guard lock(m_mutex);
    migrate();
    m_db.exec(kSchema);
    auto key = m_db.prepare("SELECT value FROM settings WHERE key = 'auth_code_key'");
    if (key.step()) {
        m_authCodeKey = keyFromHex(key.text(0));
    } else {
        m_authCodeKey = newKey();
        m_db.prepare("INSERT INTO settings(key, value) VALUES('auth_code_key', ?)")
            .bindAll(hexOf(reinterpret_cast<const unsigned char*>(m_authCodeKey.data()), m_authCodeKey.size()))
            .run();
    }
    for (const char* sub : {"files", "tmp", "images"})
        fs::create_directories(fs::path(m_dataDir) / sub);
    // The enterprises' data is the service owner's alone, also in folders made before this rule.
    std::error_code ignored;
    fs::permissions(m_dataDir, fs::perms::owner_all, ignored);
    for (const char* sub : {"files", "tmp"})
        fs::permissions(fs::path(m_dataDir) / sub, fs::perms::owner_all, ignored);
    for (const std::string& path :
         {m_dbPath, m_dbPath + "-wal", m_dbPath + "-shm", (fs::path(m_dataDir) / "outbox.txt").string()})
        if (fs::exists(path, ignored))
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ignored);
}

void Store::removeTemporaryFiles() {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(fs::path(m_dataDir) / "tmp", ignored))
        fs::remove(entry.path(), ignored);
}

// Databases from before authorization codes were hashed kept them in the clear and had one ingest token for all
// enterprises. Their codes are hashed (and still work); the shared token is dropped.
void Store::migrate() {
    if (!m_db.prepare("SELECT 1 FROM pragma_table_info('enterprises') WHERE name = 'auth_code'").step())
        return;
    m_authCodeKey = newKey();
    const std::string keyText =
        hexOf(reinterpret_cast<const unsigned char*>(m_authCodeKey.data()), m_authCodeKey.size());
    m_db.exec("PRAGMA foreign_keys=OFF");
    m_db.transaction([&] {
        m_db.exec("CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
        m_db.prepare("INSERT OR REPLACE INTO settings(key, value) VALUES('auth_code_key', ?)").bindAll(keyText).run();
        m_db.exec("CREATE TABLE enterprises_new(id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                  "auth_code_hash TEXT NOT NULL UNIQUE, holder_user_id INTEGER REFERENCES users(id), "
                  "auth_code_weak INTEGER NOT NULL DEFAULT 0)");
        std::vector<std::tuple<int64_t, std::string, std::string>> old;
        {
            auto rows = m_db.prepare("SELECT id, name, auth_code FROM enterprises");
            while (rows.step())
                old.emplace_back(rows.integer(0), rows.text(1), normaliseAuthCode(rows.text(2)));
        }
        for (const auto& [id, name, code] : old) {
            // A weak old code still names its enterprise for the admin commands, but signs in no one and
            // recovers nothing until it is rotated.
            m_db.prepare("INSERT INTO enterprises_new(id, name, auth_code_hash, auth_code_weak) VALUES(?, ?, ?, ?)")
                .bindAll(id, name, hashAuthCode(code), int64_t(isStrongAuthCode(code) ? 0 : 1))
                .run();
            std::cout << "migration: enterprise " << id << " has no account holder yet (set-holder)"
                      << (isStrongAuthCode(code) ? ""
                                                 : " and a weak authorization code, which works again once rotated "
                                                   "(rotate-auth-code)")
                      << std::endl;
        }
        m_db.exec("DROP TABLE enterprises");
        m_db.exec("ALTER TABLE enterprises_new RENAME TO enterprises");
        m_db.exec("DELETE FROM settings WHERE key = 'ingest_token_hash'");
        if (m_db.changes() > 0)
            std::cout << "migration: the shared ingest token was withdrawn; make one per enterprise (ingest-token)"
                      << std::endl;
    });
    m_db.exec("PRAGMA foreign_keys=ON");
}

// ---- administration ------------------------------------------------------------------------------------------

size_t Store::ingestCsv(const std::string& csv, std::optional<int64_t> enterpriseId) {
    struct Row {
        int64_t device;
        int64_t time;
        std::optional<double> value;
        std::string state;
    };
    // First every line is read and checked, with one device lookup per device: a refusal stores nothing.
    std::vector<Row> rows;
    std::map<std::pair<std::string, std::string>, int64_t> devices;
    std::istringstream in(csv);
    std::string line;
    size_t lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto fields = splitCsv(line);
        if (fields.empty() || fields[0].empty() || fields[0] == "machine_id")
            continue;
        const std::string where = "第 " + std::to_string(lineNo) + " 行: ";
        if (fields.size() < 4 || fields.size() > 5)
            throw ServiceError(where + "应为 machine_id,sensor_id,time,value[,state]");
        auto known = devices.find({fields[0], fields[1]});
        if (known == devices.end()) {
            std::lock_guard lock(m_mutex);
            auto device = m_db.prepare("SELECT id, enterprise_id FROM devices WHERE machine_id = ? AND sensor_id = ?");
            if (!device.bindAll(fields[0], fields[1]).step() || (enterpriseId && device.integer(1) != *enterpriseId))
                throw ServiceError(where + "设备不存在");
            known = devices.emplace(std::make_pair(fields[0], fields[1]), device.integer(0)).first;
        }
        Row row{known->second, 0, std::nullopt, {}};
        try {
            row.time = parseTime(fields[2]);
        } catch (const ServiceError& e) {
            throw ServiceError(where + e.what());
        }
        if (!fields[3].empty()) {
            char* end = nullptr;
            const double value = std::strtod(fields[3].c_str(), &end);
            if (end == fields[3].c_str() || *end != '\0' || !std::isfinite(value))
                throw ServiceError(where + "数值无效");
            row.value = value;
        }
        if (fields.size() == 5 && !fields[4].empty()) {
            if (fields[4] != "on" && fields[4] != "off")
                throw ServiceError(where + "状态应为 on 或 off");
            row.state = fields[4];
        }
        rows.push_back(std::move(row));
    }
    // Then they are written in short transactions, so that a long upload does not hold every other request.
    for (size_t start = 0; start < rows.size(); start += kIngestBatch) {
        std::lock_guard lock(m_mutex);
        m_db.transaction([&] {
            auto reading = m_db.prepare("INSERT INTO readings(device_id, time, value) VALUES(?, ?, ?)");
            auto event = m_db.prepare("INSERT INTO device_events(device_id, time, state) VALUES(?, ?, ?)");
            for (size_t i = start; i < std::min(rows.size(), start + kIngestBatch); ++i) {
                const Row& row = rows[i];
                if (row.value)
                    reading.reset().bindAll(row.device, row.time, *row.value).run();
                if (!row.state.empty())
                    event.reset().bindAll(row.device, row.time, row.state).run();
            }
        });
    }
    return rows.size();
}

size_t Store::importProducts(const json& catalogue) {
    std::lock_guard lock(m_mutex);
    const json& list = catalogue.is_object() ? catalogue.value("products", json::array()) : catalogue;
    if (!list.is_array())
        throw ServiceError("产品目录应为产品数组，或含 \"products\" 数组的对象");
    for (const auto& product : list)
        if (!product.is_object())
            throw ServiceError("产品目录中的每一项都应为对象");
    return m_db.transaction([&] {
        m_db.exec("DELETE FROM products");
        size_t position = 0;
        for (const auto& product : list)
            m_db.prepare("INSERT INTO products(position, body) VALUES(?, ?)")
                .bindAll(int64_t(position++), product.dump())
                .run();
        audit(kLocalAddress, "-", "admin-import-products", std::to_string(position));
        return position;
    });
}

void Store::setUpdate(int versionCode, const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (versionCode <= 0)
        throw ServiceError("版本号应为正整数");
    m_db.transaction([&] {
        m_db.prepare("INSERT OR REPLACE INTO settings(key, value) VALUES('update_version_code', ?)")
            .bindAll(std::to_string(versionCode))
            .run();
        m_db.prepare("INSERT OR REPLACE INTO settings(key, value) VALUES('update_text', ?)").bindAll(text).run();
        audit(kLocalAddress, "-", "admin-set-update", std::to_string(versionCode));
    });
}

std::string Store::updateValue(const std::string& key) {
    std::lock_guard lock(m_mutex);
    auto row = m_db.prepare("SELECT value FROM settings WHERE key = ?");
    if (row.bindAll(key).step())
        return row.text(0);
    if (key == "update_version_code")
        return std::to_string(kVersionCode); // until an update is published: the app's own version

    return "为了保证您的使用体验与功能完整性，请更新到最新版。";
}

// ---- archive -------------------------------------------------------------------------------------------------

void Store::checkFolder(const std::string& category, const std::string& folder) const {
    const LedgerCategory* entry = findLedgerCategory(category);
    if (!entry)
        throw ServiceError("未知的台账类别");
    if (!folder.empty() &&
        std::find(entry->subfolders.begin(), entry->subfolders.end(), folder) == entry->subfolders.end())
        throw ServiceError("未知的子文件夹");
}

// Listings are kept until the archive changes: by this process (addFile, moveFile) or by another connection to
// the database, which SQLite's data_version reports.
void Store::dropStaleListings() {
    auto version = m_db.prepare("PRAGMA data_version");
    version.step();
    const int64_t current = version.integer(0);
    if (current != m_listingsVersion) {
        m_listings.clear();
        m_listingsVersion = current;
    }
}

std::shared_ptr<const std::string> Store::listFiles(const Caller& caller, const std::string& category,
                                                    const std::string& folder, bool gzip) {
    std::shared_ptr<const std::string> plain;
    {
        std::lock_guard lock(m_mutex);
        checkFolder(category, folder);
        dropStaleListings();
        const auto key = std::make_tuple(caller.enterpriseId, category, folder);
        if (m_listings.size() >= 256 && !m_listings.count(key))
            m_listings.clear();
        Listing& entry = m_listings[key];
        if (!entry.plain)
            entry.plain = std::make_shared<const std::string>(
                "{\"status\":\"ok\",\"data\":" + buildListing(caller, category, folder) + "}");
        if (!gzip || entry.gzip)
            return gzip ? entry.gzip : entry.plain;
        plain = entry.plain;
    }
    // Compressed outside the lock; if two requests race, both results are the same.
    auto compressed = std::make_shared<const std::string>(gzipOf(*plain));
    std::lock_guard lock(m_mutex);
    const auto key = std::make_tuple(caller.enterpriseId, category, folder);
    if (auto it = m_listings.find(key); it != m_listings.end() && it->second.plain == plain)
        it->second.gzip = compressed;
    return compressed;
}

std::string Store::buildListing(const Caller& caller, const std::string& category, const std::string& folder) {
    json folders = json::array();
    if (folder.empty()) {
        for (std::string_view sub : findLedgerCategory(category)->subfolders) {
            auto count =
                m_db.prepare("SELECT COUNT(*) FROM files WHERE enterprise_id = ? AND category = ? AND folder = ?");
            count.bindAll(caller.enterpriseId, category, std::string(sub)).step();
            folders.push_back({{"name", std::string(sub)}, {"isFolder", true}, {"fileCount", count.integer(0)}});
        }
    }
    // The category root lists every file of the category, each marked with its sub-folder. SQLite writes the
    // records itself: a listing of thousands of files is the service's heaviest answer.
    auto rows = m_db.prepare("SELECT COUNT(*), COALESCE(json_group_array(json(" + std::string(kFileJsonSql) +
                             ")), '[]') FROM "
                             "(SELECT * FROM files WHERE enterprise_id = ? AND category = ? AND (? = '' OR folder = ?) "
                             "ORDER BY modified_at DESC, id DESC)");
    rows.bindAll(caller.enterpriseId, category, folder, folder).step();
    const int64_t count = rows.integer(0);
    const std::string place = folder.empty() ? "本类别" : "“" + folder + "”中";
    const std::string hint = count == 0 ? place + "暂无文件" : place + "共 " + std::to_string(count) + " 个文件";
    return "{\"folders\":" + folders.dump() + ",\"files\":" + rows.text(1) + ",\"folderHint\":" + json(hint).dump() +
           "}";
}

void Store::moveFile(const Caller& caller, int64_t fileId, const std::optional<std::string>& targetFolder) {
    std::lock_guard lock(m_mutex);
    auto file = m_db.prepare("SELECT category FROM files WHERE id = ? AND enterprise_id = ?");
    if (!file.bindAll(fileId, caller.enterpriseId).step())
        throw ServiceError("文件不存在");
    const std::string folder = targetFolder.value_or("");
    checkFolder(file.text(0), folder);
    m_db.prepare("UPDATE files SET folder = ? WHERE id = ? AND enterprise_id = ?")
        .bindAll(folder, fileId, caller.enterpriseId)
        .run();
    m_listings.clear();
}

json Store::addFile(const Caller& caller, const std::string& category, const std::string& folder,
                    const std::string& originalName, const std::string& rename, const std::string& tempPath,
                    int64_t size) {
    std::lock_guard lock(m_mutex);
    try {
        checkFolder(category, folder);
        const std::string name = storedFileName(originalName, rename);
        // The answer is made inside the transaction and the file moved into place last: whatever fails, the
        // record, the file and the answer agree.
        return m_db.transaction([&] {
            m_db.prepare("INSERT INTO files(enterprise_id, category, folder, name, size, modified_at, access_password) "
                         "VALUES(?, ?, ?, ?, ?, ?, ?)")
                .bindAll(caller.enterpriseId, category, folder, name, size, now(),
                         randomFrom("ABCDEFGHJKLMNPQRSTUVWXYZ23456789", 6))
                .run();
            const int64_t newId = m_db.lastInsertId();
            auto row = m_db.prepare("SELECT " + std::string(kFileJsonSql) + " FROM files WHERE id = ?");
            row.bindAll(newId).step();
            json answer = {{"newFile", json::parse(row.text(0))}};
            fs::rename(tempPath, fs::path(m_dataDir) / "files" / std::to_string(newId));
            m_listings.clear();
            return answer;
        });
    } catch (...) {
        std::error_code ignored;
        fs::remove(tempPath, ignored);
        throw;
    }
}

StoredFile Store::fileForDownload(const Caller& caller, int64_t fileId) {
    std::lock_guard lock(m_mutex);
    auto row = m_db.prepare("SELECT id, name, size FROM files WHERE id = ? AND enterprise_id = ?");
    if (!row.bindAll(fileId, caller.enterpriseId).step())
        throw ServiceError("文件不存在");
    return {row.integer(0), row.text(1), row.integer(2),
            (fs::path(m_dataDir) / "files" / std::to_string(row.integer(0))).string()};
}

// ---- devices -------------------------------------------------------------------------------------------------

std::optional<int64_t> Store::latestReadingTime(int64_t enterpriseId, const std::string& machineId,
                                                const std::string& sensorId) {
    std::lock_guard lock(m_mutex);
    auto row = m_db.prepare("SELECT MAX(r.time) FROM readings r JOIN devices d ON d.id = r.device_id "
                            "WHERE d.enterprise_id = ? AND d.machine_id = ? AND d.sensor_id = ?");
    if (!row.bindAll(enterpriseId, machineId, sensorId).step() || row.isNull(0))
        return std::nullopt;
    return row.integer(0);
}

json Store::devices(const Caller& caller) {
    std::lock_guard lock(m_mutex);
    const int64_t at = now();
    // Latest reading and latest on/off event of every device, in one pass.
    auto rows =
        m_db.prepare("SELECT d.machine_id, d.sensor_id, d.name, d.type, d.yuzhi, r.value, r.time, "
                     "  (SELECT state FROM device_events e WHERE e.device_id = d.id ORDER BY e.time DESC LIMIT 1) "
                     "FROM devices d LEFT JOIN readings r ON r.rowid = "
                     "  (SELECT rowid FROM readings WHERE device_id = d.id ORDER BY time DESC LIMIT 1) "
                     "WHERE d.enterprise_id = ? ORDER BY d.id");
    rows.bindAll(caller.enterpriseId);
    json list = json::array();
    while (rows.step()) {
        const bool hasReading = !rows.isNull(6);
        std::string status = "正常";
        if (!hasReading || at - rows.integer(6) > kOfflineAfter)
            status = "离线";
        else if (rows.text(7) == "off")
            status = "停止";
        json device = {{"machine_id", rows.text(0)},
                       {"sensor_id", rows.text(1)},
                       {"name", rows.text(2)},
                       {"status", status},
                       {"type", rows.integer(3)}};
        if (hasReading) {
            device["latest_value_raw"] = rows.real(5);
            device["latest_time"] = formatLocalTime(rows.integer(6));
        }
        if (!rows.isNull(4))
            device["yuzhi"] = rows.real(4);
        list.push_back(device);
    }
    return {{"devices", list}};
}

json Store::deviceDetails(const Caller& caller, const std::string& machineId, const std::string& sensorId) {
    std::lock_guard lock(m_mutex);
    auto device = m_db.prepare("SELECT id, name, type, unit_name, unit_symbol, yuzhi FROM devices "
                               "WHERE machine_id = ? AND sensor_id = ? AND enterprise_id = ?");
    if (!device.bindAll(machineId, sensorId, caller.enterpriseId).step())
        throw ServiceError("设备不存在");
    const int64_t id = device.integer(0);
    const int64_t at = now();
    // Averages over equal buckets ending now; buckets without readings are left out.
    auto averages = [&](int64_t span, int buckets) {
        const int64_t width = span / buckets;
        const int64_t start = at - span;
        auto rows = m_db.prepare("SELECT (time - ?1) / ?2 AS bucket, AVG(value) FROM readings "
                                 "WHERE device_id = ?3 AND time >= ?1 AND time < ?4 GROUP BY bucket ORDER BY bucket");
        rows.bindAll(start, width, id, at);
        json points = json::array();
        while (rows.step())
            points.push_back({{"time", formatLocalTime(start + rows.integer(0) * width)},
                              {"value", std::round(rows.real(1) * 1000.0) / 1000.0}});
        return points;
    };
    json events = json::array();
    auto rows = m_db.prepare("SELECT time, state FROM device_events WHERE device_id = ? AND time >= ? "
                             "ORDER BY time DESC");
    rows.bindAll(id, at - 14 * 24 * 3600);
    while (rows.step())
        events.push_back({{"time", formatLocalTime(rows.integer(0))}, {"state", rows.text(1)}});
    json details = {{"name", device.text(1)},
                    {"type", device.integer(2)},
                    {"unit_name", device.text(3)},
                    {"unit_symbol", device.text(4)}};
    if (!device.isNull(5))
        details["yuzhi_converted"] = device.real(5);
    details["averages_1h"] = averages(3600, 12);
    details["averages_3h"] = averages(3 * 3600, 12);
    details["averages_24h"] = averages(24 * 3600, 24);
    details["on_off_records_14d"] = events;
    return details;
}

// ---- products ------------------------------------------------------------------------------------------------

json Store::products() {
    std::lock_guard lock(m_mutex);
    auto rows = m_db.prepare("SELECT body FROM products ORDER BY position");
    json list = json::array();
    while (rows.step())
        list.push_back(json::parse(rows.text(0)));
    return {{"success", true}, {"products", list}};
}

std::string Store::imagePath(const std::string& fileName) const {
    if (fileName.empty() || fileName.size() > 255 || fileName.front() == '.' ||
        fileName.find_first_of("/\\:") != std::string::npos || fileName.find('\0') != std::string::npos)
        return {};
    const fs::path path = fs::path(m_dataDir) / "images" / fileName;
    std::error_code error;
    return fs::is_regular_file(path, error) ? path.string() : std::string();
}

} // namespace velmora::server
