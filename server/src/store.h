#pragma once

#include "database.h"

#include <functional>
#include <map>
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

// Where verification codes go. The only sender here appends to an outbox file and the server's log.
class CodeSender {
  public:
    virtual ~CodeSender() = default;
    virtual void send(const std::string& phone, const std::string& code) = 0;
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
    Database& db() { return m_db; }
    const std::string& dataDir() const { return m_dataDir; }
    void setNow(std::function<int64_t()> now) { m_now = std::move(now); }
    int64_t now() const { return m_now(); }
    void setSessionLifetime(int64_t seconds) { m_sessionLifetime = seconds; }

    // Administration.
    int64_t addEnterprise(const std::string& name, const std::string& authCode);
    int64_t addUser(const std::string& authCode, const std::string& phone, const std::string& password);
    void setPassword(const std::string& phone, const std::string& password);
    int64_t addDevice(const std::string& authCode, const std::string& machineId, const std::string& sensorId,
                      const std::string& name, const std::string& unitSymbol);
    size_t ingestCsv(const std::string& csv); // lines: machine_id,sensor_id,time,value[,state]
    // Time of the newest reading of an enterprise's device; none for a device it does not have or without readings.
    std::optional<int64_t> latestReadingTime(const std::string& authCode, const std::string& machineId,
                                             const std::string& sensorId);
    size_t importProducts(const json& catalogue);
    void setUpdate(int versionCode, const std::string& text);
    std::string createIngestToken();
    bool checkIngestToken(const std::string& token);
    std::vector<std::pair<std::string, std::string>> latestCodes(size_t count = 20);

    // Accounts and sessions.
    json login(const std::string& phoneOrAuthCode, const std::string& password);
    void sendCode(const std::string& phone);
    json loginWithCode(const std::string& phone, const std::string& code);
    void findAccountAndUpdate(const std::string& authCode, const std::string& newPhone, const std::string& code,
                              const std::string& newPassword);
    json refreshSession(const std::string& phoneOrAuthCode, const std::string& password,
                        const std::optional<std::string>& currentToken);
    Caller authenticate(const std::string& token); // throws ServiceError(kSessionInvalid, 401)
    json userInfo(const Caller& caller);
    void logout(const std::string& token);

    // Archive.
    // The data object of a listing, as JSON text.
    std::string listFiles(const Caller& caller, const std::string& category, const std::string& folder);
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
    Caller callerFor(int64_t userId);
    void checkFolder(const std::string& category, const std::string& folder) const;
    void dropStaleListings();
    std::string buildListing(const Caller& caller, const std::string& category, const std::string& folder);

    std::recursive_mutex m_mutex;
    Database m_db;
    std::string m_dataDir;
    CodeSender* m_sender;
    std::function<int64_t()> m_now;
    int64_t m_sessionLifetime = 30 * 24 * 3600;
    std::map<std::tuple<int64_t, std::string, std::string>, std::string> m_listings;
    int64_t m_listingsVersion = -1;
};

std::string formatLocalTime(int64_t epochSeconds); // "YYYY-MM-DD HH:MM:SS", local time
std::string randomDigits(int count);
std::string randomToken(size_t bytes); // hex
std::string hashPassword(const std::string& password);
bool verifyPassword(const std::string& hash, const std::string& password);

} // namespace velmora::server
