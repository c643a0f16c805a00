#include "db/shared_limits.h"

#include <algorithm>
#include <atomic>

namespace velmora::server {

namespace {

// An attempt under way is one request; one that has not ended after this long belonged to an instance that
// stopped in the middle of it, and no longer counts.
constexpr int64_t kInFlightExpiry = 120;
constexpr int64_t kPruneEvery = 60;           // seconds between sweeps of stale rows
constexpr int64_t kMaxKeysPerScope = 100'000; // beyond this, unlocked keys are dropped at the next sweep

class DbAttempts final : public AttemptLimiter::Storage {
  public:
    DbAttempts(Data& data, std::string scope) : m_data(data), m_scope(std::move(scope)) {}

    void update(const std::string& key, int64_t now, const AttemptLimiter::Rule& rule,
                const std::function<void(AttemptLimiter::Entry&)>& fn) override {
        std::lock_guard lock(m_data.mutex);
        Database& db = m_data.db;
        db.transaction([&] {
            if (now != AttemptLimiter::kNoTime)
                prune(db, now, rule);
            AttemptLimiter::Entry e;
            int64_t touched = 0;
            bool stored = false;
            {
                auto row = db.prepare("SELECT failures, last_failure, locked_until, in_flight, touched_at "
                                      "FROM limiter_entries WHERE scope = ? AND key = ?");
                if (row.bindAll(m_scope, key).step()) {
                    stored = true;
                    e.failures = int(row.integer(0));
                    e.lastFailure = row.integer(1);
                    e.lockedUntil = row.integer(2);
                    e.inFlight = int(row.integer(3));
                    touched = row.integer(4);
                }
            }
            // touched_at: when the newest attempt under way began.
            if (now != AttemptLimiter::kNoTime && e.inFlight > 0 && now - touched > kInFlightExpiry)
                e.inFlight = 0;
            const AttemptLimiter::Entry before = e;
            const int64_t touchedBefore = touched;
            fn(e);
            if (e.inFlight > before.inFlight)
                touched = now;
            // A refusal changes nothing: nothing is written, and the writers' turn stays short.
            if (stored && touched == touchedBefore && e.failures == before.failures &&
                e.lastFailure == before.lastFailure && e.lockedUntil == before.lockedUntil &&
                e.inFlight == before.inFlight)
                return;
            if (e.empty()) {
                if (stored)
                    db.prepare("DELETE FROM limiter_entries WHERE scope = ? AND key = ?").bindAll(m_scope, key).run();
                return;
            }
            db.prepare("INSERT INTO limiter_entries(scope, key, failures, last_failure, locked_until, in_flight, "
                       "touched_at) VALUES(?, ?, ?, ?, ?, ?, ?) ON CONFLICT(scope, key) DO UPDATE SET "
                       "failures = excluded.failures, last_failure = excluded.last_failure, "
                       "locked_until = excluded.locked_until, in_flight = excluded.in_flight, "
                       "touched_at = excluded.touched_at")
                .bindAll(m_scope, key, int64_t(e.failures), e.lastFailure, e.lockedUntil, int64_t(e.inFlight), touched)
                .run();
        });
    }

  private:
    void prune(Database& db, int64_t now, const AttemptLimiter::Rule& rule) {
        if (now - m_lastPrune < kPruneEvery && now >= m_lastPrune)
            return;
        m_lastPrune = now;
        db.prepare("DELETE FROM limiter_entries WHERE scope = ? AND locked_until <= ? AND last_failure < ? "
                   "AND (in_flight = 0 OR touched_at < ?)")
            .bindAll(m_scope, now, now - rule.forgetAfter, now - kInFlightExpiry)
            .run();
        auto count = db.prepare("SELECT COUNT(*) FROM limiter_entries WHERE scope = ?");
        count.bindAll(m_scope).step();
        if (count.integer(0) >= kMaxKeysPerScope)
            db.prepare("DELETE FROM limiter_entries WHERE scope = ? AND locked_until <= ? "
                       "AND (in_flight = 0 OR touched_at < ?)")
                .bindAll(m_scope, now, now - kInFlightExpiry)
                .run();
    }

    Data& m_data;
    std::string m_scope;
    int64_t m_lastPrune = INT64_MIN / 2; // under the data mutex
};

class DbWindow final : public WindowCounter::Storage {
  public:
    DbWindow(Data& data, std::string scope) : m_data(data), m_scope(std::move(scope)) {}

    bool take(const std::string& key, int64_t now, size_t limit, int64_t window) override {
        std::lock_guard lock(m_data.mutex);
        Database& db = m_data.db;
        return db.transaction([&] {
            if (now - m_lastPrune >= kPruneEvery || now < m_lastPrune) {
                m_lastPrune = now;
                db.prepare("DELETE FROM limiter_events WHERE scope = ? AND time <= ?")
                    .bindAll(m_scope, now - window)
                    .run();
            } else {
                db.prepare("DELETE FROM limiter_events WHERE scope = ? AND key = ? AND time <= ?")
                    .bindAll(m_scope, key, now - window)
                    .run();
            }
            auto count = db.prepare("SELECT COUNT(*) FROM limiter_events WHERE scope = ? AND key = ?");
            count.bindAll(m_scope, key).step();
            if (size_t(count.integer(0)) >= limit)
                return false;
            db.prepare("INSERT INTO limiter_events(scope, key, time) VALUES(?, ?, ?)").bindAll(m_scope, key, now).run();
            return true;
        });
    }

  private:
    Data& m_data;
    std::string m_scope;
    int64_t m_lastPrune = INT64_MIN / 2;
};

} // namespace

std::unique_ptr<AttemptLimiter::Storage> sharedAttempts(Data& data, std::string scope) {
    return std::make_unique<DbAttempts>(data, std::move(scope));
}

std::unique_ptr<WindowCounter::Storage> sharedWindow(Data& data, std::string scope) {
    return std::make_unique<DbWindow>(data, std::move(scope));
}

} // namespace velmora::server
