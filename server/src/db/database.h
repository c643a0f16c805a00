#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace velmora::server {

class DbError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using DbValue = std::variant<std::nullptr_t, int64_t, double, std::string>;

// The SQL spoken by the database behind a Database. Statements are written once, in the subset both understand
// ("?" and "?N" parameters, ON CONFLICT upserts); the few that differ ask for the dialect.
enum class Dialect { SQLite, PostgreSQL };

namespace detail {
// One prepared statement of a backend.
class StatementBackend {
  public:
    virtual ~StatementBackend() = default;
    virtual void bind(int index, const DbValue& value) = 0;
    virtual void reset() = 0;
    virtual bool step() = 0;
    virtual int64_t integer(int column) const = 0;
    virtual double real(int column) const = 0;
    virtual std::string text(int column) const = 0;
    virtual bool isNull(int column) const = 0;
};
class ConnectionBackend;
} // namespace detail

// One prepared statement. Values are always bound, never spliced into the SQL text.
class Statement {
  public:
    explicit Statement(std::unique_ptr<detail::StatementBackend> backend) : m_backend(std::move(backend)) {}

    Statement& bind(int index, const DbValue& value) {
        m_backend->bind(index, value);
        return *this;
    }
    template <typename... Args> Statement& bindAll(const Args&... args) {
        int i = 1;
        (bind(i++, DbValue(args)), ...);
        return *this;
    }
    Statement& reset() { // ready to bind and run again
        m_backend->reset();
        return *this;
    }
    bool step() { return m_backend->step(); } // true while a row is available
    void run() {                              // step to the end
        while (step()) {
        }
    }

    int64_t integer(int column) const { return m_backend->integer(column); }
    double real(int column) const { return m_backend->real(column); }
    std::string text(int column) const { return m_backend->text(column); }
    bool isNull(int column) const { return m_backend->isNull(column); }

  private:
    std::unique_ptr<detail::StatementBackend> m_backend;
};

// A connection to the service's database: a SQLite file, or a PostgreSQL server when `location` is a
// "postgresql://" (or "postgres://") connection string. Used by one thread at a time (the caller's lock).
class Database {
  public:
    explicit Database(const std::string& location);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    static bool isPostgresLocation(const std::string& location);

    Dialect dialect() const { return m_dialect; }
    bool isPostgres() const { return m_dialect == Dialect::PostgreSQL; }
    // The statement text for this dialect, where the two differ.
    const char* pick(const char* sqlite, const char* postgres) const { return isPostgres() ? postgres : sqlite; }

    void exec(const std::string& sql); // one or more statements without parameters
    Statement prepare(const std::string& sql);
    int64_t lastInsertId(); // the key the last INSERT on this connection generated
    int changes();          // rows changed by the last statement

    // Runs fn inside one transaction, rolled back when it throws. Writing transactions take turns across every
    // connection to the database (SQLite: BEGIN IMMEDIATE; PostgreSQL: a transaction-scoped advisory lock), so
    // a read-check-write inside one is never interleaved with another's, also between service instances.
    template <typename Fn> auto transaction(Fn&& fn) {
        begin();
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                commit();
            } else {
                auto result = fn();
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

  private:
    void begin();
    void commit();
    void rollback();

    Dialect m_dialect;
    std::unique_ptr<detail::ConnectionBackend> m_backend;
    int m_depth = 0; // nested transaction() calls join the outermost
};

// "?" and "?N" parameters as PostgreSQL's "$N", outside quoted text and identifiers.
std::string toPostgresParameters(const std::string& sql);

// A connection string with its password replaced, for messages.
std::string redactedLocation(const std::string& location);

} // namespace velmora::server
