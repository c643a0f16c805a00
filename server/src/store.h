#pragma once

#include "database.h"
#include "limits.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>

namespace velmora::server {

using json = nlohmann::ordered_json;

// A refusal the client shows to the user: an error envelope with a Chinese message and an optional code.
struct ServiceError : std::runtime_error {
    explicit ServiceError(const std::string& message, int errorCode = 0)
        : std::runtime_error(message), errorCode(errorCode) {}
    int errorCode;
};

inline const char* kSessionInvalid = "授权已过期或无效，请重新登录";

// Where verification codes and account notices go. The only sender here appends to an outbox file and the
// server's log.
class CodeSender {
  public:
    virtual ~CodeSender() = default;
    virtual void send(const std::string& phone, const std::string& code) = 0;
    virtual void notify(const std::string& phone, const std::string& message) = 0;
};

// Where a request came from, for limits and the audit trail.
inline const std::string kLocalAddress = "local";

struct NewEnterprise {
    int64_t id = 0;
    std::string authCode; // shown once, never stored: the database keeps only its keyed hash
};

struct AuditEntry {
    int64_t time = 0;
    std::string address;
    std::string account;
    std::string action;
    std::string detail;
};

struct Caller {
    int64_t userId = 0;
    int64_t enterpriseId = 0;
    std::string phone;
    std::string enterpriseName;
};

struct StoredFile {
    int64_t id = 0;
    std::string name;
    int64_t size = 0;
    std::string path; // on disk, under the data folder, named by id
};

struct Clock {
    std::function<int64_t()> now; // seconds since the epoch
};

// The service's data and rules. Every method is safe to call from several request threads.
class Store {
  public:
    Store(const std::string& dbPath, std::string dataDir, CodeSender* sender = nullptr);

    void init(); // creates the schema (idempotent)
    // Uploads cut off by a crash leave partial files behind; called when serving starts, before any upload.
    void removeTemporaryFiles();
    Database& db() { return m_db; }
    const std::string& dataDir() const { return m_dataDir; }
    void setNow(std::function<int64_t()> now) { m_now = std::move(now); }
    int64_t now() const { return m_now(); }
    void setSessionLifetime(int64_t seconds) { m_sessionLifetime = seconds; }

    // Administration. Enterprises are named by id, or by their authorization code.
    // Makes an enterprise with the given authorization code, or a generated one when it is empty.
    NewEnterprise addEnterprise(const std::string& name, const std::string& authCode = {});
    std::string rotateAuthCode(int64_t enterpriseId, const std::string& chosen = {}); // the new code, shown once
    int64_t enterpriseByAuthCode(const std::string& authCode);                        // throws when unknown
    int64_t addUser(int64_t enterpriseId, const std::string& phone, const std::string& password, bool holder = false);
    int64_t addUser(const std::string& authCode, const std::string& phone, const std::string& password,
                    bool holder = false) {
        return addUser(enterpriseByAuthCode(authCode), phone, password, holder);
    }
    // The enterprise's account holder: the one account that recovery moves and an authorization code signs in.
    void setHolder(const std::string& phone);
    void setPassword(const std::string& phone, const std::string& password);
    int64_t addDevice(int64_t enterpriseId, const std::string& machineId, const std::string& sensorId,
                      const std::string& name, const std::string& unitSymbol);
    int64_t addDevice(const std::string& authCode, const std::string& machineId, const std::string& sensorId,
                      const std::string& name, const std::string& unitSymbol) {
        return addDevice(enterpriseByAuthCode(authCode), machineId, sensorId, name, unitSymbol);
    }
    // Lines: machine_id,sensor_id,time,value[,state]. With an enterprise, only its devices may be written. The
    // whole text is checked before anything is written; it is then written in short transactions.
    size_t ingestCsv(const std::string& csv, std::optional<int64_t> enterpriseId = std::nullopt);
    // Time of the newest reading of an enterprise's device; none for a device it does not have or without readings.
    std::optional<int64_t> latestReadingTime(int64_t enterpriseId, const std::string& machineId,
                                             const std::string& sensorId);
    size_t importProducts(const json& catalogue);
    void setUpdate(int versionCode, const std::string& text);
    std::string createIngestToken(int64_t enterpriseId);               // shown once; kept as a hash
    std::optional<int64_t> ingestEnterprise(const std::string& token); // the enterprise a token writes for
    std::vector<std::pair<std::string, std::string>> latestCodes(size_t count = 20);
    std::vector<std::string> enterpriseSummaries(); // "id name holder users" lines for the admin
    void audit(const std::string& address, const std::string& account, const std::string& action,
               const std::string& detail = {});
    std::vector<AuditEntry> auditTrail(size_t count = 50);
    void purgeExpired(); // spent codes and ended sessions

    // Accounts and sessions. `address` is the client's, for limits and the audit trail.
    json login(const std::string& phoneOrAuthCode, const std::string& password,
               const std::string& address = kLocalAddress);
    void sendCode(const std::string& phone, const std::string& address = kLocalAddress);
    json loginWithCode(const std::string& phone, const std::string& code, const std::string& address = kLocalAddress);
    void findAccountAndUpdate(const std::string& authCode, const std::string& newPhone, const std::string& code,
                              const std::string& newPassword, const std::string& address = kLocalAddress);
    json refreshSession(const std::string& phoneOrAuthCode, const std::string& password,
                        const std::optional<std::string>& currentToken, const std::string& address = kLocalAddress);
    Caller authenticate(const std::string& token); // throws ServiceError(kSessionInvalid, 401)
    json userInfo(const Caller& caller);
    void logout(const std::string& token);

    // Archive.
    // A listing's whole answer, {"status":"ok","data":…}, as JSON text. Kept until the archive changes and shared,
    // so that a large listing is neither rebuilt nor copied for each request.
    // With `gzip`, the same answer compressed (made once per listing, on first demand).
    std::shared_ptr<const std::string> listFiles(const Caller& caller, const std::string& category,
                                                 const std::string& folder, bool gzip = false);
    void moveFile(const Caller& caller, int64_t fileId, const std::optional<std::string>& targetFolder);
    // Registers a file whose bytes already lie at tempPath (moved into place, or removed on failure).
    json addFile(const Caller& caller, const std::string& category, const std::string& folder,
                 const std::string& originalName, const std::string& rename, const std::string& tempPath, int64_t size);
    StoredFile fileForDownload(const Caller& caller, int64_t fileId);

    // Devices.
    json devices(const Caller& caller);
    json deviceDetails(const Caller& caller, const std::string& machineId, const std::string& sensorId);

    // Products and update.
    json products();
    std::string imagePath(const std::string& fileName) const; // empty when not a bare, existing file name
    std::string updateValue(const std::string& key);

  private:
    json issueSession(int64_t userId);
    void checkCode(const std::string& phone, const std::string& code);
    std::string hashToken(const std::string& token) const;
    std::string hashAuthCode(const std::string& normalisedCode) const;
    std::string storeAuthCode(int64_t enterpriseId, const std::string& chosen);
    void requireEnterprise(int64_t enterpriseId); // throws ServiceError("企业不存在"); call with m_mutex held
    void migrate();
    bool verifyOnPool(const std::string& hash, const std::string& password, const std::string& address);
    std::string hashOnPool(const std::string& password, const std::string& address);
    Caller callerFor(int64_t userId);
    void checkFolder(const std::string& category, const std::string& folder) const;
    void dropStaleListings();
    std::string buildListing(const Caller& caller, const std::string& category, const std::string& folder);

    std::recursive_mutex m_mutex;
    Database m_db;
    std::string m_dbPath;
    std::string m_dataDir;
    CodeSender* m_sender;
    std::function<int64_t()> m_now;
    int64_t m_sessionLifetime = 30 * 24 * 3600;
    struct Listing {
        std::shared_ptr<const std::string> plain;
        std::shared_ptr<const std::string> gzip;
    };
    std::map<std::tuple<int64_t, std::string, std::string>, Listing> m_listings;
    int64_t m_listingsVersion = -1;
    std::string m_authCodeKey; // for the keyed hash of authorization codes
    std::string m_dummyHash;   // checked when an account is unknown, so that sign-in time tells nothing
    std::once_flag m_dummyHashOnce;

    HashingPool m_hashing;
    AttemptLimiter m_loginByAccount;
    AttemptLimiter m_loginByAddress;
    AttemptLimiter m_codeLoginByPhone;
    AttemptLimiter m_recoveryByEnterprise;
    AttemptLimiter m_recoveryByAddress;
    WindowCounter m_codesByAddress;
    WindowCounter m_codesOverall;
};

bool isPhone(const std::string& text); // 5 to 20 digits

// Authorization codes: at least 16 characters from an alphabet without look-alikes, compared without case,
// spaces or hyphens.
std::string normaliseAuthCode(const std::string& code);
bool isStrongAuthCode(const std::string& normalised);
std::string generateAuthCode(); // grouped for reading: "XXXX-XXXX-XXXX-XXXX"

std::string formatLocalTime(int64_t epochSeconds); // "YYYY-MM-DD HH:MM:SS", local time
std::string randomDigits(int count);
std::string randomToken(size_t bytes); // hex
std::string hexOf(const unsigned char* data, size_t size);
std::string gzipOf(const std::string& data); // a gzip member, as Content-Encoding: gzip sends it
std::string hashPassword(const std::string& password);
bool verifyPassword(const std::string& hash, const std::string& password);

} // namespace velmora::server
