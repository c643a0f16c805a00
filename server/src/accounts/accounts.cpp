// Enterprises, accounts, sessions, verification codes, recovery and the audit trail.
#include "accounts/accounts.h"

#include "common/crypto.h"
#include "db/shared_limits.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <sodium.h>
#include <thread>
#include <tuple>

namespace velmora::server {

namespace {

// Signs users in by password or by a code sent to their phone, hands out session tokens, and
// handles the administration and recovery of enterprise accounts in one database. The entry points
// take the shared mutex themselves, while helpers such as storeAuthCode, checkCode and
// issueSession take no lock and run with it held. Authorization codes and session tokens are found
// by their hash, so m_authCodeKey has to be set by loadKey or migrate before any authorization
// code is used. Sign-in and recovery open their limiter attempts before looking anything up.
// Password hashing runs outside the mutex, and recovery checks its facts again afterwards.
constexpr int64_t kCodeLifetime = 5 * 60;
// The refusal text in sendCode spells out 60 seconds, so the two have to change together.
constexpr int64_t kCodeInterval = 60;
// Wrong guesses one code survives: the fifth sets tries to 5, and from then on even the right
// digits are refused.
constexpr int kCodeTries = 5;
// 24 letters and 8 digits make 32 symbols, 5 bits each, so a drawn code of 16 carries about 80
// bits.
const std::string kAuthCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"; // no I, O, 0 or 1
constexpr size_t kAuthCodeLength = 16;
constexpr size_t kAuthCodeDistinct = 8;

// Recovery gives this one text whether the authorization code is unknown, flagged weak, without a
// holder, or changed midway; the audit entry holds the actual reason.
const char* kRecoveryRefused = "企业授权码或验证码错误";

// "138****0001": enough for the holder to recognise, not enough to copy.
std::string maskPhone(const std::string& phone) {
    // Three leading and four trailing digits are kept, so anything under 7 characters would
    // overlap and is starred whole: "12345" becomes "*****".
    if (phone.size() < 7)
        return std::string(phone.size(), '*');
    return phone.substr(0, 3) + "****" + phone.substr(phone.size() - 4);
}

// Returns raw bytes, which may include zeros: use data() and size(), never c_str(), and hexOfKey
// before storing it as text.
std::string newKey() {
    std::string key(crypto_generichash_KEYBYTES, '\0');
    randombytes_buf(key.data(), key.size());
    return key;
}

std::string hexOfKey(const std::string& key) {
    return hexOf(reinterpret_cast<const unsigned char*>(key.data()), key.size());
}

// The authorization-code key as stored: hex text of the right length, or the database is not ours to use.
std::string keyFromHex(const std::string& text) {
    // Throws on a damaged key instead of making a new one, because under another key none of the
    // stored authorization-code hashes would match again.
    std::string key(crypto_generichash_KEYBYTES, '\0');
    size_t length = 0;
    // A key of 32 bytes must be 64 hex digits. The decoded length is compared as well, so decoding
    // that stops early cannot leave a key with a tail of zeros.
    if (text.size() != key.size() * 2 ||
        sodium_hex2bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), text.c_str(), text.size(), nullptr,
                       &length, nullptr) != 0 ||
        length != key.size())
        throw std::runtime_error("the authorization-code key in the database is damaged");
    return key;
}

} // namespace

// Digits only, 5 to 20 of them, with no plus sign or spaces. The lambda takes unsigned char
// because isdigit is undefined for negative values.
bool isPhone(const std::string& phone) {
    return phone.size() >= 5 && phone.size() <= 20 &&
           std::all_of(phone.begin(), phone.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Every code must pass through here before hashAuthCode, or the same code typed differently gets
// another hash: "abcd-efgh 2345" becomes "ABCDEFGH2345". Other odd characters are kept, which lets
// isStrongAuthCode refuse them.
std::string normaliseAuthCode(const std::string& code) {
    std::string out;
    for (unsigned char c : code) {
        if (c == '-' || c == ' ')
            continue;
        out += char(std::toupper(c));
    }
    return out;
}

// Expects normaliseAuthCode output: dashes or lower-case letters would fail the alphabet test.
bool isStrongAuthCode(const std::string& normalised) {
    if (normalised.size() < kAuthCodeLength || normalised.size() > 64)
        return false;
    if (normalised.find_first_not_of(kAuthCodeAlphabet) != std::string::npos)
        return false;
    // "ABABABABABABABAB" is long enough but has 2 distinct characters and fails;
    // "ABCDEFGHABCDEFGH" has 8 and passes.
    return std::set<char>(normalised.begin(), normalised.end()).size() >= kAuthCodeDistinct;
}

// Draws whole codes until one passes isStrongAuthCode, so a generated code meets the same rule as
// a chosen one. randombytes_uniform picks each symbol without bias.
std::string generateAuthCode() {
    for (;;) {
        std::string raw;
        for (size_t i = 0; i < kAuthCodeLength; ++i)
            raw += kAuthCodeAlphabet[randombytes_uniform(uint32_t(kAuthCodeAlphabet.size()))];
        if (!isStrongAuthCode(raw))
            continue;
        std::string grouped;
        for (size_t i = 0; i < raw.size(); ++i) {
            // A dash goes in before positions 4, 8 and 12, as in "ABCD-EFGH-JKLM-NPQR". It is for
            // reading only, since normaliseAuthCode drops it.
            if (i > 0 && i % 4 == 0)
                grouped += '-';
            grouped += raw[i];
        }
        return grouped;
    }
}

// The hashing pool gets half the hardware threads but at least one: 8 threads give 4, while 1, or
// the 0 returned when the number is unknown, gives 1.
Accounts::Accounts(Data& data, CodeSender* sender)
    : m_data(data), m_db(data.db), m_mutex(data.mutex), m_sender(sender),
      m_hashing(std::max(1u, std::thread::hardware_concurrency() / 2), 64),
      m_loginByAccount({5, 30, 15 * 60, 3600}, sharedAttempts(data, "login-account")),
      m_loginByAddress({20, 60, 15 * 60, 3600, false}, sharedAttempts(data, "login-address")),
      m_codeLoginByPhone({10, 5 * 60, 3600, 3600}, sharedAttempts(data, "code-login-phone")),
      m_recoveryByEnterprise({5, 3600, 24 * 3600, 24 * 3600}, sharedAttempts(data, "recovery-enterprise")),
      m_recoveryByAddress({10, 15 * 60, 24 * 3600, 24 * 3600, false}, sharedAttempts(data, "recovery-address")),
      m_codesByAddress(10, 3600, sharedWindow(data, "codes-address")),
      m_codesOverall(1000, 3600, sharedWindow(data, "codes-all")) {
    initialiseCrypto();
}

// Needs the settings table to exist. After migrate it finds the key stored there, so the hashes
// made during the migration keep matching.
void Accounts::loadKey() {
    std::lock_guard lock(m_mutex);
    if (const auto stored = m_data.setting("auth_code_key")) {
        m_authCodeKey = keyFromHex(*stored);
        return;
    }
    // Instances that start together on a new database agree on one key: the first one stored wins.
    const std::string candidate = hexOfKey(newKey());
    m_db.transaction([&] {
        m_db.prepare("INSERT INTO settings(key, value) VALUES('auth_code_key', ?) ON CONFLICT(key) DO NOTHING")
            .bindAll(candidate)
            .run();
    });
    // Read back instead of using the candidate directly: if another instance stored its key first,
    // the insert did nothing and the candidate matches nothing in the database.
    m_authCodeKey = keyFromHex(m_data.setting("auth_code_key").value_or(candidate));
}

// Databases from before authorization codes were hashed kept them in the clear and had one ingest token for all
// enterprises. Their codes are hashed (and still work); the shared token is dropped.
void Accounts::migrate() {
    std::lock_guard lock(m_mutex);
    if (m_db.isPostgres()) // PostgreSQL stores began after this change
        return;
    // The clear-text auth_code column marks the old layout. The rebuilt table lacks it, so a
    // second run stops here.
    if (!m_db.prepare("SELECT 1 FROM pragma_table_info('enterprises') WHERE name = 'auth_code'").step())
        return;
    // Set before the copy loop, because hashAuthCode throws without a key.
    m_authCodeKey = newKey();
    const std::string keyText = hexOfKey(m_authCodeKey);
    m_db.exec("PRAGMA foreign_keys=OFF");
    m_db.transaction([&] {
        m_db.exec("CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
        // The key is written in the same transaction as the hashes made with it, since neither is
        // of use without the other.
        m_db.prepare("INSERT OR REPLACE INTO settings(key, value) VALUES('auth_code_key', ?)").bindAll(keyText).run();
        // Built beside the old table and filled with the same ids, so users keep pointing at their
        // enterprise after the rename.
        m_db.exec("CREATE TABLE enterprises_new(id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                  "auth_code_hash TEXT NOT NULL UNIQUE, holder_user_id INTEGER REFERENCES users(id), "
                  "auth_code_weak INTEGER NOT NULL DEFAULT 0)");
        std::vector<std::tuple<int64_t, std::string, std::string>> old;
        {
            // Read into memory in a scope of its own: the statement must be finished before the
            // DROP TABLE below, which SQLite refuses while a read of the table is open.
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
        // changes() reports on the latest statement, so nothing may be run between the DELETE and
        // this test.
        if (m_db.changes() > 0)
            std::cout << "migration: the shared ingest token was withdrawn; make one per enterprise (ingest-token)"
                      << std::endl;
    });
    m_db.exec("PRAGMA foreign_keys=ON");
}

// ---- hashing -------------------------------------------------------------------------------------------------

std::string Accounts::hashAuthCode(const std::string& normalisedCode) const {
    // Without this check an empty key would still give a digest, only an unkeyed one that matches
    // nothing stored under the real key.
    if (m_authCodeKey.size() != crypto_generichash_KEYBYTES)
        throw std::logic_error("the store was not initialised");
    unsigned char digest[crypto_generichash_BYTES];
    // Keyed and without a salt, so equal codes give equal hashes and the database can find an
    // enterprise by comparing them. A salted password hash could not be looked up that way.
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(normalisedCode.data()),
                       normalisedCode.size(), reinterpret_cast<const unsigned char*>(m_authCodeKey.data()),
                       m_authCodeKey.size());
    return hexOf(digest, sizeof digest);
}

// Call it without m_mutex held, as login does, so that slow hashing does not keep other requests
// from the database.
bool Accounts::verifyOnPool(const std::string& hash, const std::string& password, const std::string& address) {
    return m_hashing.run([&] { return verifyPassword(hash, password); }, address);
}

std::string Accounts::hashOnPool(const std::string& password, const std::string& address) {
    std::string hash;
    // The job has to return a bool, so the hash comes out through the captured string.
    m_hashing.run(
        [&] {
            hash = hashPassword(password);
            return true;
        },
        address);
    return hash;
}

// ---- administration ------------------------------------------------------------------------------------------

std::string Accounts::storeAuthCode(int64_t enterpriseId, const std::string& chosen) {
    // Returns the code as chosen or generated, dashes included, while the database gets only its
    // hash: the caller's copy is the one to show. Callers hold the mutex and an open transaction.
    const std::string code = chosen.empty() ? generateAuthCode() : chosen;
    const std::string normalised = normaliseAuthCode(code);
    if (!isStrongAuthCode(normalised))
        throw ServiceError("授权码至少16位，只能使用 " + kAuthCodeAlphabet + " 中的字符，且至少含8个不同字符");
    const std::string hash = hashAuthCode(normalised);
    // The enterprise itself is left out, so storing its current code again is accepted.
    auto taken = m_db.prepare("SELECT 1 FROM enterprises WHERE auth_code_hash = ? AND id != ?");
    if (taken.bindAll(hash, enterpriseId).step())
        throw ServiceError("授权码已被使用");
    // Clearing auth_code_weak is what lets a migrated enterprise use its code for sign-in and
    // recovery again.
    m_db.prepare("UPDATE enterprises SET auth_code_hash = ?, auth_code_weak = 0 WHERE id = ?")
        .bindAll(hash, enterpriseId)
        .run();
    return code;
}

NewEnterprise Accounts::addEnterprise(const std::string& name, const std::string& authCode) {
    std::lock_guard lock(m_mutex);
    if (name.empty())
        throw ServiceError("企业名称不能为空");
    return m_db.transaction([&] {
        // storeAuthCode updates an existing row, so the row comes first with a placeholder. The
        // random part keeps it unique, and "pending-" is not hex, so no real hash can equal it.
        m_db.prepare("INSERT INTO enterprises(name, auth_code_hash) VALUES(?, ?)")
            .bindAll(name, "pending-" + randomToken(16))
            .run();
        const int64_t id = m_db.lastInsertId();
        NewEnterprise created{id, storeAuthCode(id, authCode)};
        audit(kLocalAddress, enterpriseLabel(id), "admin-add-enterprise", name);
        return created;
    });
}

// The old code stops working at once because its hash is overwritten. Sessions already issued stay
// valid, as this touches only the enterprise row.
std::string Accounts::rotateAuthCode(int64_t enterpriseId, const std::string& chosen) {
    std::lock_guard lock(m_mutex);
    m_data.requireEnterprise(enterpriseId);
    return m_db.transaction([&] {
        const std::string code = storeAuthCode(enterpriseId, chosen);
        audit(kLocalAddress, enterpriseLabel(enterpriseId), "admin-rotate-auth-code");
        return code;
    });
}

// Does not look at auth_code_weak, unlike login and recovery, so a migrated code that fails the
// strength rule still finds its enterprise here.
int64_t Accounts::enterpriseByAuthCode(const std::string& authCode) {
    std::lock_guard lock(m_mutex);
    auto enterprise = m_db.prepare("SELECT id FROM enterprises WHERE auth_code_hash = ?");
    if (!enterprise.bindAll(hashAuthCode(normaliseAuthCode(authCode))).step())
        throw ServiceError("企业授权码无效");
    return enterprise.integer(0);
}

int64_t Accounts::addUser(int64_t enterpriseId, const std::string& phone, const std::string& password, bool holder) {
    if (!isPhone(phone))
        throw ServiceError("手机号格式不正确");
    if (password.size() < 6)
        throw ServiceError("密码长度至少为6位");
    // Hashed before the lock is taken, as it is slow. The cost is a wasted hash when the
    // enterprise is missing or the phone is taken.
    const std::string hash = hashPassword(password);
    std::lock_guard lock(m_mutex);
    m_data.requireEnterprise(enterpriseId);
    // A phone is unique across all enterprises, not within one, because login finds a user by
    // phone alone.
    auto taken = m_db.prepare("SELECT 1 FROM users WHERE phone = ?");
    if (taken.bindAll(phone).step())
        throw ServiceError("该手机号已注册");
    return m_db.transaction([&] {
        m_db.prepare("INSERT INTO users(enterprise_id, phone, password_hash) VALUES(?, ?, ?)")
            .bindAll(enterpriseId, phone, hash)
            .run();
        const int64_t id = m_db.lastInsertId();
        // An enterprise has one holder: this replaces any earlier one, who stays an ordinary user.
        if (holder)
            m_db.prepare("UPDATE enterprises SET holder_user_id = ? WHERE id = ?").bindAll(id, enterpriseId).run();
        audit(kLocalAddress, phone, "admin-add-user",
              holder ? enterpriseLabel(enterpriseId) + " holder" : enterpriseLabel(enterpriseId));
        return id;
    });
}

// The enterprise is the one the user already belongs to, so a holder cannot come from another.
// From then on the authorization code signs in as this user, with this user's password.
void Accounts::setHolder(const std::string& phone) {
    std::lock_guard lock(m_mutex);
    auto user = m_db.prepare("SELECT id, enterprise_id FROM users WHERE phone = ?");
    if (!user.bindAll(phone).step())
        throw ServiceError("用户不存在");
    m_db.transaction([&] {
        m_db.prepare("UPDATE enterprises SET holder_user_id = ? WHERE id = ?")
            .bindAll(user.integer(0), user.integer(1))
            .run();
        audit(kLocalAddress, phone, "admin-set-holder", enterpriseLabel(user.integer(1)));
    });
}

void Accounts::setPassword(const std::string& phone, const std::string& password) {
    if (password.size() < 6)
        throw ServiceError("密码长度至少为6位");
    const std::string hash = hashPassword(password);
    std::lock_guard lock(m_mutex);
    auto user = m_db.prepare("SELECT id FROM users WHERE phone = ?");
    if (!user.bindAll(phone).step())
        throw ServiceError("用户不存在");
    const int64_t userId = user.integer(0);
    m_db.transaction([&] {
        m_db.prepare("UPDATE users SET password_hash = ? WHERE id = ?").bindAll(hash, userId).run();
        // Every session of the user ends in the same transaction as the password change, so tokens
        // obtained with the old password stop working with it.
        m_db.prepare("UPDATE sessions SET revoked = 1 WHERE user_id = ?").bindAll(userId).run();
        audit(kLocalAddress, phone, "admin-set-password");
    });
}

std::vector<std::pair<std::string, std::string>> Accounts::latestCodes(size_t count) {
    std::lock_guard lock(m_mutex);
    // The inner query takes the newest rows and the outer one puts them back in order: with ids 1
    // to 5 and a count of 2, the result is 4, then 5.
    auto rows = m_db.prepare("SELECT phone, code FROM (SELECT id, phone, code FROM codes ORDER BY id DESC LIMIT ?) "
                             "AS latest ORDER BY id ASC");
    rows.bindAll(int64_t(count));
    std::vector<std::pair<std::string, std::string>> out;
    while (rows.step())
        out.emplace_back(rows.text(0), rows.text(1));
    return out;
}

std::vector<std::string> Accounts::enterpriseSummaries() {
    std::lock_guard lock(m_mutex);
    // The LEFT JOIN keeps enterprises that have no holder, giving lines such as "3 Demo holder -,
    // 0 users".
    auto rows = m_db.prepare("SELECT e.id, e.name, COALESCE(h.phone, '-'), "
                             "(SELECT COUNT(*) FROM users u WHERE u.enterprise_id = e.id) "
                             "FROM enterprises e LEFT JOIN users h ON h.id = e.holder_user_id ORDER BY e.id");
    std::vector<std::string> out;
    while (rows.step())
        out.push_back(std::to_string(rows.integer(0)) + ' ' + rows.text(1) + " holder " + rows.text(2) + ", " +
                      std::to_string(rows.integer(3)) + " users");
    return out;
}

void Accounts::purgeExpired() {
    std::lock_guard lock(m_mutex);
    m_db.transaction([&] {
        // Codes are kept a day past their end: the sending limits look back at them.
        m_db.prepare("DELETE FROM codes WHERE expires_at < ?").bindAll(now() - 24 * 3600).run();
        // authenticate already refuses these sessions, so deleting them changes no answer.
        m_db.prepare("DELETE FROM sessions WHERE expires_at < ? OR revoked = 1").bindAll(now()).run();
        m_db.prepare("DELETE FROM audit WHERE time < ?").bindAll(now() - 365 * 24 * 3600).run();
    });
}

// ---- sessions ------------------------------------------------------------------------------------------------

Caller Accounts::callerFor(int64_t userId) {
    auto row = m_db.prepare(
        "SELECT u.id, u.enterprise_id, u.phone, e.name FROM users u JOIN enterprises e ON e.id = u.enterprise_id "
        "WHERE u.id = ?");
    if (!row.bindAll(userId).step())
        throw ServiceError(kSessionInvalid, 401);
    return {row.integer(0), row.integer(1), row.text(2), row.text(3)};
}

json Accounts::userInfo(const Caller& caller) {
    return {{"phonenum", caller.phone}, {"enterprise", caller.enterpriseName}, {"displayName", caller.enterpriseName}};
}

// Checks no credentials: the caller must have verified the user and must hold the mutex. Only the
// token's hash is stored, so the token itself can be read from this reply and nowhere later.
json Accounts::issueSession(int64_t userId) {
    const std::string token = randomToken(32);
    m_db.prepare("INSERT INTO sessions(token_hash, user_id, expires_at) VALUES(?, ?, ?)")
        .bindAll(hashToken(token), userId, now() + m_sessionLifetime)
        .run();
    return {{"sessionToken", token}, {"userInfo", userInfo(callerFor(userId))}};
}

json Accounts::login(const std::string& phoneOrAuthCode, const std::string& password, const std::string& address) {
    // A phone number names one user; an authorization code names an enterprise, which signs in as its holder.
    const std::string codeHash = hashAuthCode(normaliseAuthCode(phoneOrAuthCode));
    // The prefixes keep phones and codes apart in the limiter. A code is keyed by its hash, so it
    // counts the same with or without dashes and is not handed over in the clear.
    const std::string nameKey = isPhone(phoneOrAuthCode) ? "phone:" + phoneOrAuthCode : "code:" + codeHash;
    // Limited per address, per name typed, and (once known) per account whichever name reached it. The same
    // answers whether or not the name exists.
    AttemptLimiter::Attempt byAddress = m_loginByAddress.begin(address, now(), "尝试次数过多，请 ");
    AttemptLimiter::Attempt byName = m_loginByAccount.begin(nameKey, now(), "尝试次数过多，请 ");

    // 0 stands for "no such account" in the rest of this method.
    int64_t userId = 0;
    std::string hash;
    std::string account = "unknown";
    {
        std::lock_guard lock(m_mutex);
        auto byPhone = m_db.prepare("SELECT id, password_hash, phone FROM users WHERE phone = ?");
        // A weak code carried over from an old database signs in no one until it is rotated.
        auto byCode = m_db.prepare("SELECT u.id, u.password_hash, e.id FROM enterprises e "
                                   "JOIN users u ON u.id = e.holder_user_id "
                                   "WHERE e.auth_code_hash = ? AND e.auth_code_weak = 0");
        // Phone first, then code. A code made of digits alone can also pass isPhone, but it still
        // reaches the second lookup when no user has that number.
        if (byPhone.bindAll(phoneOrAuthCode).step()) {
            userId = byPhone.integer(0);
            hash = byPhone.text(1);
            account = byPhone.text(2);
        } else if (byCode.bindAll(codeHash).step()) {
            userId = byCode.integer(0);
            hash = byCode.text(1);
            account = enterpriseLabel(byCode.integer(2));
        }
    }
    // An account locked under its other name answers like a wrong password, after the same work: a quick "locked"
    // here would tell that this name belongs to an account.
    const std::string userKey = "user:" + std::to_string(userId);
    // Stays empty for an unknown or locked account. The "user:" key makes failures through the
    // phone and through the code add up: user 7 counts under "user:7" either way.
    std::optional<AttemptLimiter::Attempt> byUser;
    bool userLocked = false;
    if (userId) {
        userLocked = m_loginByAccount.admit(userKey, now()) != 0;
        if (!userLocked)
            byUser.emplace(m_loginByAccount, userKey);
    }
    // The same hashing work whether or not the account exists.
    std::call_once(m_dummyHashOnce, [this] { m_dummyHash = hashPassword(randomToken(16)); });
    // The verification must stay first in this chain: && stops at the first false, so testing
    // userId or userLocked earlier would skip the hashing and answer faster.
    const bool matches = verifyOnPool(userId ? hash : m_dummyHash, password, address) && userId != 0 && !userLocked;
    if (!matches) {
        // fail() gives a positive value when this failure brings on a lock. The larger of name and
        // account decides what the audit entry says.
        const int64_t accountLock = std::max(byName.fail(now()), byUser ? byUser->fail(now()) : int64_t(0));
        const int64_t addressLock = byAddress.fail(now());
        audit(address, account, "login-failed");
        if (accountLock > 0 || addressLock > 0)
            audit(address, account, "login-lockout", accountLock > 0 ? "account" : "address");
        throw ServiceError("账号或密码错误");
    }
    byName.succeed();
    // byUser holds a value here, since a match requires a known account that is not locked.
    byUser->succeed();
    // Success on one account does not forgive the address its failures on others: its attempt ends uncounted.
    std::lock_guard lock(m_mutex);
    return issueSession(userId);
}

void Accounts::sendCode(const std::string& phone, const std::string& address) {
    if (!isPhone(phone))
        throw ServiceError("手机号格式不正确");
    std::lock_guard lock(m_mutex);
    // The same answers whether or not the phone is registered: a code goes to any valid number. One transaction:
    // two instances asked at once for the same phone send one code.
    const std::string code = randomDigits(6);
    const char* refused = m_db.transaction([&]() -> const char* {
        // A code created at 1000 blocks another until 1059; at 1060 the comparison is no longer
        // true and a new one may go out.
        auto recent = m_db.prepare("SELECT 1 FROM codes WHERE phone = ? AND created_at > ?");
        if (recent.bindAll(phone, now() - kCodeInterval).step())
            return "验证码发送过于频繁，请60秒后再试";
        // The address is tested first, so a caller over its own limit does not use up the overall
        // allowance. Both come after the 60-second test, so quick repeats cost nothing.
        if (!m_codesByAddress.take(address, now()) || !m_codesOverall.take("all", now()))
            return "验证码发送过于频繁，请稍后再试";
        m_db.prepare("INSERT INTO codes(phone, code, created_at, expires_at) VALUES(?, ?, ?, ?)")
            .bindAll(phone, code, now(), now() + kCodeLifetime)
            .run();
        return nullptr;
    });
    // Thrown after the transaction has ended, which is why the lambda returns its refusal as text.
    if (refused)
        throw ServiceError(refused);
    // Sent only once the row is stored, so a code that arrives can be checked. Without a sender it
    // is just stored, where latestCodes can read it.
    if (m_sender)
        m_sender->send(phone, code);
}

void Accounts::checkCode(const std::string& phone, const std::string& code) {
    // Only the latest code of a phone counts; a used one is spent. One transaction, so that a code is used once
    // and its tries are counted exactly, also when two instances check it at the same moment.
    const char* refused = m_db.transaction([&]() -> const char* {
        auto row = m_db.prepare("SELECT id, code, expires_at, tries, used FROM codes WHERE phone = ? "
                                "ORDER BY id DESC LIMIT 1");
        // A missing, expired or used code gets one answer. The end is exclusive: a code made at
        // 1000 expires at 1300 and last works at 1299.
        if (!row.bindAll(phone).step() || row.integer(2) <= now() || row.integer(4) != 0)
            return "验证码已过期，请重新获取";
        const int64_t id = row.integer(0);
        if (row.integer(3) >= kCodeTries)
            return "验证码错误次数过多，请重新获取";
        const std::string expected = row.text(1);
        // sodium_memcmp reads the same number of bytes from both sides, so lengths are compared
        // first. It takes the same time wherever the digits differ.
        if (code.size() != expected.size() || sodium_memcmp(code.data(), expected.data(), code.size()) != 0) {
            // The refusal is returned, not thrown, so that this count is committed with the
            // transaction.
            m_db.prepare("UPDATE codes SET tries = tries + 1 WHERE id = ?").bindAll(id).run();
            return "验证码错误";
        }
        // Spent here whatever the caller does next: a sign-in for an unregistered phone or a
        // recovery refused later needs a new code.
        m_db.prepare("UPDATE codes SET used = 1 WHERE id = ?").bindAll(id).run();
        return nullptr;
    });
    if (refused)
        throw ServiceError(refused);
}

json Accounts::loginWithCode(const std::string& phone, const std::string& code, const std::string& address) {
    AttemptLimiter::Attempt byAddress = m_loginByAddress.begin(address, now(), "尝试次数过多，请 ");
    AttemptLimiter::Attempt byPhone = m_codeLoginByPhone.begin(phone, now(), "尝试次数过多，请 ");
    std::lock_guard lock(m_mutex);
    auto user = m_db.prepare("SELECT id FROM users WHERE phone = ?");
    // Looked up early for the audit entries, but not revealed before the code has been accepted.
    const bool known = user.bindAll(phone).step();
    // checkCode's refusals differ only in their text, so the string compared below must stay
    // identical to the one it returns for a wrong guess. Its "too many tries" answer does not
    // match and is not counted against the phone.
    try {
        checkCode(phone, code);
    } catch (const ServiceError& e) {
        // Only a wrong guess at a live code counts against the phone: asking with no code sent proves nothing,
        // and must not let anyone lock someone else's code sign-in.
        const int64_t phoneLock = std::string(e.what()) == "验证码错误" ? byPhone.fail(now()) : 0;
        // Any refusal counts against the address, also one for a code that was never sent.
        const int64_t addressLock = byAddress.fail(now());
        audit(address, known ? phone : "unknown", "code-login-failed");
        if (phoneLock > 0 || addressLock > 0)
            audit(address, known ? phone : "unknown", "login-lockout", phoneLock > 0 ? "phone" : "address");
        throw;
    }
    byPhone.succeed();
    // Only now, with the phone's code shown, may the answer say whether the phone has an account.
    if (!known)
        throw ServiceError("该手机号未注册");
    return issueSession(user.integer(0));
}

void Accounts::findAccountAndUpdate(const std::string& authCode, const std::string& newPhone, const std::string& code,
                                    const std::string& newPassword, const std::string& address) {
    // Malformed input is turned away before the limiters begin, so a typing slip uses up no
    // recovery attempt.
    if (!isPhone(newPhone))
        throw ServiceError("手机号格式不正确");
    if (newPassword.size() < 6)
        throw ServiceError("密码长度至少为6位");
    const std::string enterpriseKey = hashAuthCode(normaliseAuthCode(authCode));
    // Limited per address (failures) and per enterprise named (every attempt, successful ones included: recovery
    // is rare, and a burst of it is an attack).
    AttemptLimiter::Attempt byAddress = m_recoveryByAddress.begin(address, now(), "找回账号尝试过于频繁，请 ");
    AttemptLimiter::Attempt byEnterprise =
        m_recoveryByEnterprise.begin(enterpriseKey, now(), "找回账号尝试过于频繁，请 ");
    auto noteLocks = [&](int64_t addressLock, int64_t enterpriseLock) {
        if (addressLock > 0 || enterpriseLock > 0)
            audit(address, newPhone, "recovery-lockout", addressLock > 0 ? "address" : "enterprise");
    };

    int64_t holderId = 0;
    int64_t enterpriseId = 0;
    std::string oldPhone;
    {
        std::lock_guard lock(m_mutex);
        // Always throws, so the code after each call can rely on the check having passed. It
        // audits the true reason and counts the failure against both address and enterprise.
        auto refuse = [&](const std::string& message, const std::string& reason) {
            audit(address, newPhone, "recovery-failed", reason);
            noteLocks(byAddress.fail(now()), byEnterprise.fail(now()));
            throw ServiceError(message);
        };
        // The code first: until the caller shows they hold the new phone, nothing about the enterprise is told.
        try {
            checkCode(newPhone, code);
        } catch (const ServiceError& e) {
            refuse(e.what(), "code");
        }
        // The inner join gives no row for an enterprise without a holder, so such an enterprise
        // cannot be recovered this way.
        auto holder = m_db.prepare("SELECT e.id, u.id, u.phone FROM enterprises e "
                                   "JOIN users u ON u.id = e.holder_user_id "
                                   "WHERE e.auth_code_hash = ? AND e.auth_code_weak = 0");
        if (!holder.bindAll(enterpriseKey).step())
            refuse(kRecoveryRefused, "auth-code");
        enterpriseId = holder.integer(0);
        holderId = holder.integer(1);
        oldPhone = holder.text(2);
        // The holder's own row is left out, so recovery with an unchanged phone works as a plain
        // password reset.
        auto other = m_db.prepare("SELECT 1 FROM users WHERE phone = ? AND id != ?");
        if (other.bindAll(newPhone, holderId).step())
            refuse("该手机号已被其他账号使用", "phone-taken");
    }
    // Hashed only now, once everything else has been shown, and outside the lock. A busy pool still counts the
    // attempt against the enterprise.
    std::string hash;
    try {
        hash = hashOnPool(newPassword, address);
    } catch (const ServiceError&) {
        // Only the enterprise is charged: the address had passed every check by this point.
        noteLocks(0, byEnterprise.fail(now()));
        throw;
    }
    {
        std::lock_guard lock(m_mutex);
        // What was checked before the hash is checked again, in the transaction that moves the holder: the code
        // may have been rotated, the holder changed or the phone taken meanwhile (also through another instance).
        const bool moved = m_db.transaction([&] {
            // Repeats both earlier lookups in one query. Comparing the stored hash with
            // enterpriseKey catches a rotation, and the ids catch a new holder.
            auto still = m_db.prepare("SELECT 1 FROM enterprises e WHERE e.id = ? AND e.holder_user_id = ? "
                                      "AND e.auth_code_hash = ? AND e.auth_code_weak = 0 "
                                      "AND NOT EXISTS (SELECT 1 FROM users WHERE phone = ? AND id != ?)");
            if (!still.bindAll(enterpriseId, holderId, enterpriseKey, newPhone, holderId).step())
                return false;
            m_db.prepare("UPDATE users SET phone = ?, password_hash = ? WHERE id = ?")
                .bindAll(newPhone, hash, holderId)
                .run();
            // Ends the sessions opened under the old phone and password; whoever recovered the
            // account has to sign in, as no token is issued here.
            m_db.prepare("UPDATE sessions SET revoked = 1 WHERE user_id = ?").bindAll(holderId).run();
            audit(address, enterpriseLabel(enterpriseId), "recovery",
                  "login " + maskPhone(oldPhone) + " -> " + maskPhone(newPhone));
            return true;
        });
        if (!moved) {
            audit(address, newPhone, "recovery-failed", "changed-meanwhile");
            noteLocks(byAddress.fail(now()), byEnterprise.fail(now()));
            throw ServiceError(kRecoveryRefused);
        }
    }
    // fail() on the success path is intended: it makes completed recoveries count towards the
    // enterprise's limit.
    noteLocks(0, byEnterprise.fail(now()));
    // Goes to the old number, so a holder who did not ask for the change hears of it. It is sent
    // after the change is stored and the lock released, and skipped when the phone stayed the
    // same.
    if (m_sender && oldPhone != newPhone)
        m_sender->notify(oldPhone, "【VELMORA】您企业账号的登录手机号已于 " + formatLocalTime(now()) + " 更改为 " +
                                       maskPhone(newPhone) + "。如非本人操作，请立即联系管理员。");
}

json Accounts::refreshSession(const std::string& phoneOrAuthCode, const std::string& password,
                              const std::optional<std::string>& currentToken, const std::string& address) {
    // Called before the lock, since login takes the mutex itself and hashes without it. If it
    // throws, the current session is left as it was.
    json session = login(phoneOrAuthCode, password, address);
    std::lock_guard lock(m_mutex);
    // The old token is revoked only if it belongs to the user who just signed in; another user's
    // token passed here is left alone.
    if (currentToken)
        m_db.prepare("UPDATE sessions SET revoked = 1 WHERE token_hash = ? AND user_id = "
                     "(SELECT user_id FROM sessions WHERE token_hash = ?)")
            .bindAll(hashToken(*currentToken), hashToken(session["sessionToken"].get<std::string>()))
            .run();
    return session;
}

Caller Accounts::authenticate(const std::string& token) {
    // Empty or overlong tokens are refused before any hashing or database work.
    if (token.empty() || token.size() > 256)
        throw ServiceError(kSessionInvalid, 401);
    std::lock_guard lock(m_mutex);
    auto row = m_db.prepare("SELECT user_id FROM sessions WHERE token_hash = ? AND revoked = 0 AND expires_at > ?");
    if (!row.bindAll(hashToken(token), now()).step())
        throw ServiceError(kSessionInvalid, 401);
    return callerFor(row.integer(0));
}

// An unknown token changes nothing and raises no error, so logging out twice is harmless. The row
// remains until purgeExpired deletes it.
void Accounts::logout(const std::string& token) {
    std::lock_guard lock(m_mutex);
    m_db.prepare("UPDATE sessions SET revoked = 1 WHERE token_hash = ?").bindAll(hashToken(token)).run();
}

} // namespace velmora::server
