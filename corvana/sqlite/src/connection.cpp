#include "corvana_sqlite/connection.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

namespace corvana_sqlite {

std::optional<std::string_view> Row::get(std::string_view name) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            if (!values[i]) return std::nullopt;
            return std::string_view(*values[i]);
        }
    }
    return std::nullopt;
}

std::expected<Connection, SqlError> Connection::open(const std::string& path, OpenMode mode) {
    int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    switch (mode) {
        case OpenMode::ReadWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
        case OpenMode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
        case OpenMode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        SqlError error = db ? SqlError::from_code(sqlite3_extended_errcode(db), sqlite3_errmsg(db))
                            : SqlError::from_code(rc, sqlite3_errstr(rc));
        sqlite3_close(db);
        return std::unexpected(std::move(error));
    }
    sqlite3_extended_result_codes(db, 1);
    return Connection(db);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      depth_(other.depth_),
      broken_(other.broken_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
        depth_ = other.depth_;
        broken_ = other.broken_;
    }
    return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
    cache_.clear();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
}

SqlError Connection::last_error(int rc) const {
    const int extended = sqlite3_extended_errcode(db_);
    if ((extended & 0xff) == (rc & 0xff)) return SqlError::from_code(extended, sqlite3_errmsg(db_));
    return SqlError::from_code(rc, sqlite3_errstr(rc));
}

std::expected<void, SqlError> Connection::key(const Key& key) {
    const RawKeyText text(key);
    const int rc =
        sqlite3_key_v2(db_, "main", text.bytes().data(), static_cast<int>(text.bytes().size()));
    if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
    return {};
}

std::expected<std::uint64_t, SqlError> Connection::execute(std::string_view sql) {
    std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string why = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        const int extended = sqlite3_extended_errcode(db_);
        return std::unexpected(SqlError::from_code((extended & 0xff) == (rc & 0xff) ? extended : rc, why));
    }
    return changes();
}

std::expected<std::vector<Row>, SqlError> Connection::query_rows(std::string_view sql) {
    auto statement = prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    std::vector<Row> rows;
    for (;;) {
        auto more = statement->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        Row row;
        const int columns = statement->column_count();
        for (int c = 0; c < columns; ++c) {
            row.names.emplace_back(statement->column_name(c));
            if (statement->is_null(c)) {
                row.values.emplace_back(std::nullopt);
            } else {
                row.values.emplace_back(std::string(statement->text(c)));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::expected<Statement, SqlError> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(last_error(rc));
    }
    if (stmt == nullptr) return std::unexpected(SqlError::from_code(SQLITE_MISUSE, "empty statement"));
    return Statement(stmt);
}

std::expected<StatementScope, SqlError> Connection::cached(std::string_view sql) {
    auto found = cache_.find(std::string(sql));
    if (found == cache_.end()) {
        auto statement = prepare(sql);
        if (!statement) return std::unexpected(statement.error());
        found = cache_.emplace(std::string(sql), std::move(*statement)).first;
    }
    return StatementScope(found->second);
}

std::uint64_t Connection::changes() const { return static_cast<std::uint64_t>(sqlite3_changes64(db_)); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::in_transaction() const { return depth_ > 0 || sqlite3_get_autocommit(db_) == 0; }

std::expected<void, SqlError> Connection::begin() {
    if (broken_) return std::unexpected(SqlError::transaction_state("transaction state is broken"));
    const std::string sql = depth_ == 0 ? std::string("BEGIN") : fmt::format("SAVEPOINT sp_{}", depth_);
    if (auto done = execute(sql); !done) return std::unexpected(done.error());
    ++depth_;
    return {};
}

std::expected<void, SqlError> Connection::begin_immediate() {
    if (broken_) return std::unexpected(SqlError::transaction_state("transaction state is broken"));
    if (in_transaction())
        return std::unexpected(SqlError::transaction_state("already inside a transaction"));
    if (auto done = execute("BEGIN IMMEDIATE"); !done) return std::unexpected(done.error());
    depth_ = 1;
    return {};
}

std::expected<void, SqlError> Connection::commit() {
    if (broken_) return std::unexpected(SqlError::transaction_state("transaction state is broken"));
    if (depth_ == 0) return std::unexpected(SqlError::transaction_state("no transaction to commit"));
    const std::string sql = depth_ == 1 ? std::string("COMMIT") : fmt::format("RELEASE SAVEPOINT sp_{}", depth_ - 1);
    if (auto done = execute(sql); !done) return std::unexpected(done.error());
    --depth_;
    return {};
}

std::expected<void, SqlError> Connection::rollback() {
    if (broken_) return std::unexpected(SqlError::transaction_state("transaction state is broken"));
    if (depth_ == 0) return std::unexpected(SqlError::transaction_state("no transaction to roll back"));
    if (depth_ == 1) {
        auto done = execute("ROLLBACK");
        depth_ = 0;
        if (!done) {
            // The engine may have ended the transaction itself; only a still-open one is broken.
            if (sqlite3_get_autocommit(db_) == 0) broken_ = true;
            return std::unexpected(done.error());
        }
        return {};
    }
    const std::string sql = fmt::format("ROLLBACK TO SAVEPOINT sp_{0}; RELEASE SAVEPOINT sp_{0}", depth_ - 1);
    --depth_;
    if (auto done = execute(sql); !done) return std::unexpected(done.error());
    return {};
}

}  // namespace corvana_sqlite
