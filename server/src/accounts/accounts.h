#pragma once

#include "common/limits.h"
#include "common/service.h"
#include "db/data.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::server {

// Where verification codes and account notices go. The only sender here appends to an outbox file and the
// server's log.
class CodeSender {
  public:
    virtual ~CodeSender() = default;
    virtual void send(const std::string& phone, const std::string& code) = 0;
    virtual void notify(const std::string& phone, const std::string& message) = 0;
};

struct NewEnterprise {
    int64_t id = 0;
    std::string authCode; // shown once, never stored: the database keeps only its keyed hash
};

// Enterprises, accounts, sessions, verification codes and account recovery. Safe to call from several request
// threads.
class Accounts {
  public:
    Accounts(Data& data, CodeSender* sender);

    // Brings a database from before authorization codes were hashed up to date; before the schema is made.
    void migrate();
    // Loads (or makes) the key of the authorization codes' hash; after the schema is made.
    void loadKey();
    void setSessionLifetime(int64_t seconds) { m_sessionLifetime = seconds; }
    void purgeExpired(); // spent codes and ended sessions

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
    std::vector<std::pair<std::string, std::string>> latestCodes(size_t count = 20);
    std::vector<std::string> enterpriseSummaries(); // "id name holder users" lines for the admin

    // Sign-in and sessions. `address` is the client's, for limits and the audit trail.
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

  private:
    json issueSession(int64_t userId);
    void checkCode(const std::string& phone, const std::string& code);
    std::string hashAuthCode(const std::string& normalisedCode) const;
    std::string storeAuthCode(int64_t enterpriseId, const std::string& chosen);
    bool verifyOnPool(const std::string& hash, const std::string& password, const std::string& address);
    std::string hashOnPool(const std::string& password, const std::string& address);
    Caller callerFor(int64_t userId);
    void audit(const std::string& address, const std::string& account, const std::string& action,
               const std::string& detail = {}) {
        m_data.audit(address, account, action, detail);
    }
    int64_t now() const { return m_data.now(); }

    Data& m_data;
    Database& m_db;
    std::recursive_mutex& m_mutex;
    CodeSender* m_sender;
    int64_t m_sessionLifetime = 30 * 24 * 3600;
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

} // namespace velmora::server
