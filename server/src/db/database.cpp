#include "db/database.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <libpq-fe.h>
#include <sqlite3.h>

namespace velmora::server {

namespace detail {

class ConnectionBackend {
  public:
    virtual ~ConnectionBackend() = default;
    virtual void exec(const std::string& sql) = 0;
    virtual std::unique_ptr<StatementBackend> prepare(const std::string& sql) = 0;
    virtual int64_t lastInsertId() = 0;
    virtual int changes() = 0;
    virtual void begin() = 0;
};

namespace {

// ---- SQLite ----

class SqliteStatement final : public StatementBackend {
  public:
    SqliteStatement(sqlite3* db, const std::string& sql) : m_db(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &m_stmt, nullptr) != SQLITE_OK)
            throw DbError(std::string("prepare failed: ") + sqlite3_errmsg(db));
    }
    ~SqliteStatement() override { sqlite3_finalize(m_stmt); }

    void bind(int index, const DbValue& value) override {
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(value))
            rc = sqlite3_bind_null(m_stmt, index);
        else if (auto* i = std::get_if<int64_t>(&value))
            rc = sqlite3_bind_int64(m_stmt, index, *i);
        else if (auto* d = std::get_if<double>(&value))
            rc = sqlite3_bind_double(m_stmt, index, *d);
        else {
            const std::string& s = std::get<std::string>(value);
            rc = sqlite3_bind_text(m_stmt, index, s.data(), int(s.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            throw DbError(std::string("bind failed: ") + sqlite3_errmsg(m_db));
    }
    void reset() override {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    bool step() override {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw DbError(std::string("step failed: ") + sqlite3_errmsg(m_db));
    }
    int64_t integer(int column) const override { return sqlite3_column_int64(m_stmt, column); }
    double real(int column) const override { return sqlite3_column_double(m_stmt, column); }
    bool isNull(int column) const override { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    std::string text(int column) const override {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return data ? std::string(data, size_t(sqlite3_column_bytes(m_stmt, column))) : std::string();
    }

  private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

class SqliteConnection final : public ConnectionBackend {
  public:
    explicit SqliteConnection(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            sqlite3_close(m_db);
            throw DbError("cannot open database " + path);
        }
        sqlite3_busy_timeout(m_db, 5000);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA foreign_keys=ON");
        exec("PRAGMA synchronous=NORMAL");
    }
    ~SqliteConnection() override { sqlite3_close(m_db); }

    void exec(const std::string& sql) override {
        char* error = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "unknown";
            sqlite3_free(error);
            throw DbError("exec failed: " + message);
        }
    }
    std::unique_ptr<StatementBackend> prepare(const std::string& sql) override {
        return std::make_unique<SqliteStatement>(m_db, sql);
    }
    int64_t lastInsertId() override { return sqlite3_last_insert_rowid(m_db); }
    int changes() override { return sqlite3_changes(m_db); }
    void begin() override { exec("BEGIN IMMEDIATE"); }

  private:
    sqlite3* m_db = nullptr;
};

// ---- PostgreSQL ----

// Every transaction that writes takes this lock first: writers take turns as they do on SQLite.
constexpr const char* kWriterLock = "SELECT pg_advisory_xact_lock(7461001)";

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

class PgConnection;

class PgStatement final : public StatementBackend {
  public:
    PgStatement(PgConnection& connection, std::string sql)
        : m_connection(connection), m_sql(toPostgresParameters(sql)), m_result(nullptr, &PQclear) {}

    void bind(int index, const DbValue& value) override {
        if (index < 1 || index > 1000)
            throw DbError("bind failed: parameter index out of range");
        if (size_t(index) > m_params.size())
            m_params.resize(size_t(index));
        if (std::holds_alternative<std::nullptr_t>(value))
            m_params[size_t(index - 1)].reset();
        else if (auto* i = std::get_if<int64_t>(&value))
            m_params[size_t(index - 1)] = std::to_string(*i);
        else if (auto* d = std::get_if<double>(&value)) {
            char text[40];
            std::snprintf(text, sizeof text, "%.17g", *d);
            m_params[size_t(index - 1)] = text;
        } else
            m_params[size_t(index - 1)] = std::get<std::string>(value);
    }
    void reset() override {
        m_result.reset();
        m_row = -1;
        m_params.clear();
    }
    bool step() override;
    int64_t integer(int column) const override {
        if (isNull(column))
            return 0;
        const char* v = PQgetvalue(m_result.get(), m_row, column);
        // A boolean answer reads as 1 or 0, as SQLite gives it.
        if (v[0] == 't' && v[1] == 0)
            return 1;
        if (v[0] == 'f' && v[1] == 0)
            return 0;
        int64_t out = 0;
        const char* end = v + PQgetlength(m_result.get(), m_row, column);
        const auto [ptr, ec] = std::from_chars(v, end, out);
        if (ec != std::errc() || ptr != end)
            return int64_t(real(column)); // a numeric text, as SQLite converts it
        return out;
    }
    double real(int column) const override {
        if (isNull(column))
            return 0;
        return std::strtod(PQgetvalue(m_result.get(), m_row, column), nullptr);
    }
    std::string text(int column) const override {
        if (isNull(column))
            return {};
        return std::string(PQgetvalue(m_result.get(), m_row, column),
                           size_t(PQgetlength(m_result.get(), m_row, column)));
    }
    bool isNull(int column) const override {
        if (!m_result || m_row < 0 || column >= PQnfields(m_result.get()))
            throw DbError("no such column");
        return PQgetisnull(m_result.get(), m_row, column) != 0;
    }

  private:
    PgConnection& m_connection;
    std::string m_sql;
    std::vector<std::optional<std::string>> m_params;
    Result m_result;
    int m_row = -1;
};

class PgConnection final : public ConnectionBackend {
  public:
    explicit PgConnection(const std::string& location) : m_location(location) {
        m_conn = PQconnectdb(location.c_str());
        if (PQstatus(m_conn) != CONNECTION_OK) {
            std::string message = PQerrorMessage(m_conn);
            PQfinish(m_conn);
            m_conn = nullptr;
            throw DbError("cannot connect to " + redactedLocation(location) + ": " + trimmed(message));
        }
        setUp();
    }
    ~PgConnection() override { PQfinish(m_conn); }

    // Runs one statement with text parameters; throws on an error. A connection that was lost is made again
    // once, outside a transaction (inside one, the transaction is gone with it and the error stands).
    Result run(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
        reconnectIfLost();
        std::vector<const char*> values;
        values.reserve(params.size());
        for (const auto& p : params)
            values.push_back(p ? p->c_str() : nullptr);
        Result result(
            PQexecParams(m_conn, sql.c_str(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0),
            &PQclear);
        check(result.get());
        m_changes = std::atoi(PQcmdTuples(result.get()));
        return result;
    }

    void exec(const std::string& sql) override {
        if (sql == "BEGIN")
            reconnectIfLost();
        Result result(PQexec(m_conn, sql.c_str()), &PQclear);
        check(result.get());
        m_changes = std::atoi(PQcmdTuples(result.get()));
        if (sql == "COMMIT" || sql == "ROLLBACK")
            m_inTransaction = false;
    }
    std::unique_ptr<StatementBackend> prepare(const std::string& sql) override {
        return std::make_unique<PgStatement>(*this, sql);
    }
    int64_t lastInsertId() override {
        const int changes = m_changes;
        Result result = run("SELECT lastval()", {});
        m_changes = changes;
        return std::strtoll(PQgetvalue(result.get(), 0, 0), nullptr, 10);
    }
    int changes() override { return m_changes; }
    void begin() override {
        exec("BEGIN");
        m_inTransaction = true;
        try {
            exec(kWriterLock);
        } catch (...) {
            try {
                exec("ROLLBACK");
            } catch (...) {
            }
            m_inTransaction = false;
            throw;
        }
    }

  private:
    // A connection that was lost (the server restarted, a network hiccup) is made again, but only between
    // transactions: inside one, the transaction is gone with it and the error stands.
    void reconnectIfLost() {
        if (PQstatus(m_conn) != CONNECTION_BAD || m_inTransaction)
            return;
        PQreset(m_conn);
        if (PQstatus(m_conn) == CONNECTION_OK)
            setUp();
    }
    void setUp() {
        // Errors in the service's own language would not reach anyone; times are stored as epoch seconds.
        Result result(PQexec(m_conn, "SET client_min_messages = warning"), &PQclear);
        check(result.get());
    }
    void check(PGresult* result) {
        const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY)
            return;
        std::string message = result ? PQresultErrorMessage(result) : PQerrorMessage(m_conn);
        throw DbError("postgresql: " + trimmed(message));
    }
    static std::string trimmed(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }

    std::string m_location;
    PGconn* m_conn = nullptr;
    int m_changes = 0;
    bool m_inTransaction = false;
};

bool PgStatement::step() {
    if (!m_result) {
        m_result = m_connection.run(m_sql, m_params);
        m_row = -1;
    }
    if (m_row + 1 < PQntuples(m_result.get())) {
        ++m_row;
        return true;
    }
    m_row = PQntuples(m_result.get());
    return false;
}

} // namespace
} // namespace detail

std::string toPostgresParameters(const std::string& sql) {
    std::string out;
    out.reserve(sql.size() + 16);
    int next = 1;
    char quote = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (quote) {
            out += c;
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out += c;
            continue;
        }
        if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') { // a comment to the end of the line
            const size_t end = sql.find('\n', i);
            out.append(sql, i, end == std::string::npos ? std::string::npos : end - i);
            i = end == std::string::npos ? sql.size() : end - 1;
            continue;
        }
        if (c != '?') {
            out += c;
            continue;
        }
        size_t digits = i + 1;
        while (digits < sql.size() && sql[digits] >= '0' && sql[digits] <= '9')
            ++digits;
        if (digits > i + 1) {
            // As SQLite numbers them: a bare "?" after "?N" is N + 1.
            out += '$';
            out.append(sql, i + 1, digits - i - 1);
            next = std::max(next, std::stoi(sql.substr(i + 1, std::min<size_t>(digits - i - 1, 6))) + 1);
            i = digits - 1;
        } else
            out += '$' + std::to_string(next++);
    }
    return out;
}

std::string redactedLocation(const std::string& location) {
    // postgresql://user:password@host/...: the password goes; key=value strings lose any password=... value.
    std::string out = location;
    if (const size_t scheme = out.find("://"); scheme != std::string::npos) {
        const size_t at = out.find('@', scheme + 3);
        const size_t colon = out.find(':', scheme + 3);
        if (at != std::string::npos && colon != std::string::npos && colon < at)
            out.replace(colon + 1, at - colon - 1, "***");
    }
    for (const char* key : {"password=", "PASSWORD="}) {
        size_t from = 0;
        while ((from = out.find(key, from)) != std::string::npos) {
            const size_t value = from + std::char_traits<char>::length(key);
            size_t end = value;
            while (end < out.size() && out[end] != '&' && out[end] != ' ')
                ++end;
            out.replace(value, end - value, "***");
            from = value + 3;
        }
    }
    return out;
}

bool Database::isPostgresLocation(const std::string& location) {
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

Database::Database(const std::string& location)
    : m_dialect(isPostgresLocation(location) ? Dialect::PostgreSQL : Dialect::SQLite) {
    if (isPostgres())
        m_backend = std::make_unique<detail::PgConnection>(location);
    else
        m_backend = std::make_unique<detail::SqliteConnection>(location);
}

Database::~Database() = default;

void Database::exec(const std::string& sql) {
    m_backend->exec(sql);
}

Statement Database::prepare(const std::string& sql) {
    return Statement(m_backend->prepare(sql));
}

int64_t Database::lastInsertId() {
    return m_backend->lastInsertId();
}

int Database::changes() {
    return m_backend->changes();
}

void Database::begin() {
    // Counted only once the transaction is open: a BEGIN that fails leaves the connection as it was.
    if (m_depth == 0)
        m_backend->begin();
    ++m_depth;
}

void Database::commit() {
    // A COMMIT that fails leaves the transaction open for transaction()'s rollback.
    if (m_depth == 1)
        m_backend->exec("COMMIT");
    --m_depth;
}

void Database::rollback() {
    if (--m_depth == 0)
        m_backend->exec("ROLLBACK");
}

} // namespace velmora::server
