#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::server {

// Failed attempts per key (an account, an address, an enterprise). The first `freeFailures` cost nothing; each
// further failure locks the key for twice as long as the one before, from `firstLock` up to `maxLock` seconds.
// A key forgets its failures `forgetAfter` seconds after the last one, or at once on success.
class AttemptLimiter {
  public:
    struct Rule {
        int freeFailures;
        int64_t firstLock;
        int64_t maxLock;
        int64_t forgetAfter;
        bool countInFlight = true; // attempts under way count against the failures left (see admit)
    };
    static constexpr int64_t kNoTime = INT64_MIN;
    struct Entry {
        int failures = 0;
        int64_t lastFailure = 0;
        int64_t lockedUntil = 0;
        int inFlight = 0; // admitted attempts not yet ended
        bool empty() const { return failures == 0 && lockedUntil == 0 && inFlight == 0; }
    };
    // Where the entries live: this process's memory (the default), or the service's database, which every
    // instance of the service shares.
    class Storage {
      public:
        virtual ~Storage() = default;
        // Runs fn on the key's entry (a fresh one when it has none) as one step that no other caller interleaves
        // with, and keeps what fn left; an entry back at its defaults is forgotten. `now` is kNoTime when the step
        // does not read the clock (an attempt ending).
        virtual void update(const std::string& key, int64_t now, const Rule& rule,
                            const std::function<void(Entry&)>& fn) = 0;
    };
    explicit AttemptLimiter(Rule rule);
    AttemptLimiter(Rule rule, std::unique_ptr<Storage> storage) : m_rule(rule), m_storage(std::move(storage)) {}

    int64_t retryAfter(const std::string& key, int64_t now); // seconds still to wait; 0 when the key may try
    int64_t fail(const std::string& key, int64_t now);       // records a failure; the lock it starts, or 0
    void succeed(const std::string& key);                    // forgets the key's failures

    // Starts an attempt whose outcome is not known yet: 0 when it may go on, the seconds to wait while the key is
    // locked, or -1 when as many attempts are already under way as the key has failures left (attempts sent at
    // the same moment cannot all slip past the limit; none of them is counted as a failure for being refused).
    // An admitted attempt ends with fail, succeed or release.
    int64_t admit(const std::string& key, int64_t now);
    void release(const std::string& key); // ends an admitted attempt with nothing counted

    class Attempt;
    // admit, as an Attempt; a refusal is thrown as ServiceError: `lockedText` followed by the wait ("…N 分钟后再试")
    // while locked, "尝试过于频繁，请稍后再试" when too many are under way.
    Attempt begin(const std::string& key, int64_t now, const char* lockedText);

    // An admitted attempt, ended once: as a failure, a success, or (when it goes out of scope) with nothing counted.
    class Attempt {
      public:
        Attempt(AttemptLimiter& limiter, std::string key) : m_limiter(&limiter), m_key(std::move(key)) {}
        ~Attempt() {
            // A release that cannot be stored (the database is unreachable) is dropped: an attempt left counted
            // as under way stops counting after a while (see the shared storage).
            if (m_limiter) {
                try {
                    m_limiter->release(m_key);
                } catch (...) {
                }
            }
        }
        Attempt(const Attempt&) = delete;
        Attempt& operator=(const Attempt&) = delete;
        int64_t fail(int64_t now) { return std::exchange(m_limiter, nullptr)->fail(m_key, now); }
        void succeed() { std::exchange(m_limiter, nullptr)->succeed(m_key); }

      private:
        AttemptLimiter* m_limiter;
        std::string m_key;
    };

  private:
    void end(const std::string& key, bool forgive); // ends an attempt under way; forgive: forget the failures

    Rule m_rule;
    std::unique_ptr<Storage> m_storage;
};

// At most `limit` events per key within a sliding `window` of seconds.
class WindowCounter {
  public:
    // Where the events are counted: this process's memory (the default), or the service's database.
    class Storage {
      public:
        virtual ~Storage() = default;
        // As WindowCounter::take, as one step that no other caller interleaves with.
        virtual bool take(const std::string& key, int64_t now, size_t limit, int64_t window) = 0;
    };
    WindowCounter(size_t limit, int64_t window);
    WindowCounter(size_t limit, int64_t window, std::unique_ptr<Storage> storage)
        : m_limit(limit), m_window(window), m_storage(std::move(storage)) {}
    bool take(const std::string& key, int64_t now) { // false, and nothing counted, when the key is at its limit
        return m_storage->take(key, now, m_limit, m_window);
    }

  private:
    size_t m_limit;
    int64_t m_window;
    std::unique_ptr<Storage> m_storage;
};

// Password hashing runs here, on a few threads of its own at a lower priority, so that ordinary requests keep
// their latency while sign-ins queue. A full queue refuses at once instead of piling up threads and memory.
class HashingPool {
  public:
    HashingPool(size_t threads, size_t maxQueued);
    ~HashingPool();
    HashingPool(const HashingPool&) = delete;
    HashingPool& operator=(const HashingPool&) = delete;

    // Runs fn on the pool and waits for it. Throws ServiceError when the queue is full, or when `owner` (a client
    // address) already has its share of it waiting, so that one client cannot keep everyone else's sign-ins out.
    bool run(const std::function<bool()>& fn, const std::string& owner = {});

  private:
    struct Job;
    void work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job*> m_queue;
    std::unordered_map<std::string, size_t> m_perOwner;
    size_t m_maxQueued;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace velmora::server
