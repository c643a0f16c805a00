/*
 * Limits failed attempts, event rates and concurrent hashing. Each AttemptLimiter operation is a
 * small function handed to the storage's update, which makes reading and changing an entry one
 * step; the in-memory storages do this under a mutex. An attempt goes through begin or admit, then
 * ends in fail, succeed or release, which takes it off the in-flight count again. HashingPool is
 * separate: run queues a job and blocks until a worker has fulfilled its promise.
 */
#include "common/limits.h"

#include "common/service.h"

#include <algorithm>
#include <future>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace velmora::server {

namespace {
constexpr size_t kMaxKeys = 100'000; // beyond this, stale keys are dropped before a new one is added
constexpr size_t kMaxQueuedPerOwner = 2;

// ---- in memory ----

class MemoryAttempts final : public AttemptLimiter::Storage {
  public:
    void update(const std::string& key, int64_t now, const AttemptLimiter::Rule& rule,
                const std::function<void(AttemptLimiter::Entry&)>& fn) override {
        std::lock_guard lock(m_mutex);
        // A key already present does not grow the map, so it never triggers a prune. An ending
        // attempt passes kNoTime, which gives no clock to judge age by.
        if (m_entries.size() >= kMaxKeys && !m_entries.count(key) && now != AttemptLimiter::kNoTime)
            prune(now, rule);
        const auto it = m_entries.try_emplace(key).first;
        fn(it->second);
        // An entry back at its defaults is dropped, so merely asking about an unknown key leaves
        // nothing behind.
        if (it->second.empty())
            m_entries.erase(it);
    }

  private:
    // Called with m_mutex held. Entries in flight or locked survive both passes: dropping them
    // would lose a running count or lift a lock early.
    void prune(int64_t now, const AttemptLimiter::Rule& rule) {
        std::erase_if(m_entries, [&](const auto& entry) {
            const AttemptLimiter::Entry& e = entry.second;
            return e.inFlight == 0 && e.lockedUntil <= now && now - e.lastFailure > rule.forgetAfter;
        });
        // Still full of live keys: forget the unlocked ones rather than grow without bound.
        if (m_entries.size() >= kMaxKeys)
            std::erase_if(m_entries, [now](const auto& entry) {
                return entry.second.inFlight == 0 && entry.second.lockedUntil <= now;
            });
    }

    std::mutex m_mutex;
    std::unordered_map<std::string, AttemptLimiter::Entry> m_entries;
};

class MemoryWindow final : public WindowCounter::Storage {
  public:
    bool take(const std::string& key, int64_t now, size_t limit, int64_t window) override {
        std::lock_guard lock(m_mutex);
        // Times are appended as they come, so the last one stands for the key: once it has left
        // the window, the key is stale.
        if (m_events.size() >= kMaxKeys && !m_events.count(key))
            std::erase_if(m_events, [&](const auto& entry) { return entry.second.back() <= now - window; });
        auto& events = m_events[key];
        // With a window of 60 and now at 100, an event at 40 is dropped and one at 41 still
        // counts.
        while (!events.empty() && events.front() <= now - window)
            events.pop_front();
        if (events.size() >= limit)
            return false;
        events.push_back(now);
        return true;
    }

  private:
    std::mutex m_mutex;
    std::unordered_map<std::string, std::deque<int64_t>> m_events;
};

} // namespace

AttemptLimiter::AttemptLimiter(Rule rule) : m_rule(rule), m_storage(std::make_unique<MemoryAttempts>()) {}

WindowCounter::WindowCounter(size_t limit, int64_t window)
    : m_limit(limit), m_window(window), m_storage(std::make_unique<MemoryWindow>()) {}

int64_t AttemptLimiter::retryAfter(const std::string& key, int64_t now) {
    int64_t wait = 0;
    m_storage->update(key, now, m_rule, [&](Entry& e) { wait = std::max<int64_t>(0, e.lockedUntil - now); });
    return wait;
}

int64_t AttemptLimiter::fail(const std::string& key, int64_t now) {
    int64_t lockFor = 0;
    m_storage->update(key, now, m_rule, [&](Entry& e) {
        if (e.inFlight > 0)
            --e.inFlight;
        // Old failures lapse here, when the key is next used, so this failure counts as the first
        // again.
        if (e.failures > 0 && now - e.lastFailure > m_rule.forgetAfter)
            e.failures = 0;
        ++e.failures;
        e.lastFailure = now;
        if (e.failures <= m_rule.freeFailures)
            return;
        // With 3 free failures and a firstLock of 60, the fourth failure locks for 60 seconds, the
        // fifth for 120 and the sixth for 240, until maxLock caps it. The limit of 30 keeps the
        // shift from growing with the failure count.
        const int doublings = std::min(e.failures - m_rule.freeFailures - 1, 30);
        lockFor = std::min(m_rule.maxLock, m_rule.firstLock << doublings);
        e.lockedUntil = now + lockFor;
    });
    return lockFor;
}

// With 3 free failures and 1 recorded, three attempts may run together: the third sees 1 + 2,
// which is not above 3, and the next sees 1 + 3 and gets -1. A refusal leaves inFlight alone, so
// the caller must not end an attempt that was not admitted.
int64_t AttemptLimiter::admit(const std::string& key, int64_t now) {
    int64_t answer = 0;
    m_storage->update(key, now, m_rule, [&](Entry& e) {
        if (e.lockedUntil > now) {
            answer = e.lockedUntil - now;
            return;
        }
        if (e.failures > 0 && now - e.lastFailure > m_rule.forgetAfter)
            e.failures = 0;
        // Each attempt under way may still fail: together they may not go past the failure that starts a lock.
        // Once past the free ones (after a lock ends), one attempt at a time. Keys that many people share
        // (addresses) skip this: their concurrency is bounded elsewhere, and one typo must not hold up everyone
        // behind them.
        if (m_rule.countInFlight && e.inFlight > 0 && e.failures + e.inFlight > m_rule.freeFailures) {
            answer = -1;
            return;
        }
        ++e.inFlight;
    });
    return answer;
}

AttemptLimiter::Attempt AttemptLimiter::begin(const std::string& key, int64_t now, const char* lockedText) {
    const int64_t wait = admit(key, now);
    // Seconds are rounded up to whole minutes: 61 becomes 2, and 1 becomes 1.
    if (wait > 0)
        throw ServiceError(std::string(lockedText) + std::to_string(std::max<int64_t>(1, (wait + 59) / 60)) +
                           " 分钟后再试");
    if (wait < 0)
        throw ServiceError("尝试过于频繁，请稍后再试");
    return Attempt(*this, key);
}

void AttemptLimiter::release(const std::string& key) {
    end(key, false);
}

void AttemptLimiter::succeed(const std::string& key) {
    end(key, true);
}

void AttemptLimiter::end(const std::string& key, bool forgive) {
    m_storage->update(key, kNoTime, m_rule, [&](Entry& e) {
        if (e.inFlight > 0)
            --e.inFlight;
        // Clearing the failures also lifts a lock that another attempt started meanwhile. Other
        // attempts in flight stay counted.
        if (forgive) {
            e.failures = 0;
            e.lockedUntil = 0;
        }
    });
}

// Lives on the stack of run, and the queue holds only a pointer to it, so run may not return
// before the result is set.
struct HashingPool::Job {
    const std::function<bool()>* fn;
    std::promise<bool> result;
};

HashingPool::HashingPool(size_t threads, size_t maxQueued) : m_maxQueued(maxQueued) {
    for (size_t i = 0; i < std::max<size_t>(1, threads); ++i)
        m_threads.emplace_back([this] { work(); });
}

HashingPool::~HashingPool() {
    {
        // The flag is set under the mutex so that a worker between testing it and going to sleep
        // cannot miss the wake-up.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads)
        t.join();
}

bool HashingPool::run(const std::function<bool()>& fn, const std::string& owner) {
    Job job{&fn, {}};
    auto done = job.result.get_future();
    {
        std::lock_guard lock(m_mutex);
        // Both limits are tested before anything changes, so a refusal needs no undoing. An empty
        // owner is never counted and meets only the queue limit.
        const auto mine = m_perOwner.find(owner);
        if (m_queue.size() >= m_maxQueued || (mine != m_perOwner.end() && mine->second >= kMaxQueuedPerOwner))
            throw ServiceError("服务器繁忙，请稍后再试");
        if (!owner.empty())
            ++m_perOwner[owner];
        m_queue.push_back(&job);
    }
    m_wake.notify_one();
    // Gives the owner's place back when run leaves, also when get rethrows. A job being worked on
    // therefore still counts towards its owner's share.
    struct Leave {
        HashingPool& pool;
        const std::string& owner;
        ~Leave() {
            if (owner.empty())
                return;
            std::lock_guard lock(pool.m_mutex);
            if (--pool.m_perOwner[owner] == 0)
                pool.m_perOwner.erase(owner);
        }
    } leave{*this, owner};
    return done.get();
}

void HashingPool::work() {
#ifdef __linux__
    // Below the request threads: a burst of sign-ins must not slow listings and downloads.
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10);
#endif
    for (;;) {
        Job* job = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Waking with an empty queue means the pool is stopping. Jobs still queued at that
            // point are finished first, so their callers get an answer.
            if (m_queue.empty())
                return;
            job = m_queue.front();
            m_queue.pop_front();
        }
        try {
            job->result.set_value((*job->fn)());
        } catch (...) {
            // Hands the exception to the waiting caller, where get rethrows it; escaping the
            // thread would end the process.
            job->result.set_exception(std::current_exception());
        }
    }
}

} // namespace velmora::server
