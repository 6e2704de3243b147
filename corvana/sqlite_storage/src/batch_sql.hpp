#pragma once

// What the record statements share: the placeholder list of a chunked IN list or multi-row
// insert (the only SQL text ever built from input, and only from its length), chunk walking, and
// a plain transaction around a step that hands the engine's failure on.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_sqlite/connection.hpp"
#include "corvana_sqlite_storage/sqlite_store.hpp"

// Hands a failed expected's error on from a function returning another expected.
#define MIVO_SQL_TRY(expr)                                            \
    do {                                                              \
        if (auto mivo_sql_done = (expr); !mivo_sql_done)              \
            return std::unexpected(std::move(mivo_sql_done).error()); \
    } while (0)

namespace corvana_sqlite_storage::batch {

using corvana_sqlite::SqlError;

// Addresses or ids per statement: 900 and the device id stay under SQLite's old limit of 999.
inline constexpr std::size_t id_chunk = 900;
// Index MACs per IN list, and rows per multi-row MAC insert (five values each).
inline constexpr std::size_t mac_chunk = 500;
inline constexpr std::size_t mac_rows = 100;

// "?, ?, ?" for n placeholders.
inline std::string placeholders(std::size_t n) {
    std::string out;
    out.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
    return out;
}

// "(?, ?), (?, ?)" for `rows` groups of `width` placeholders.
inline std::string row_groups(std::size_t rows, std::size_t width) {
    const std::string group = "(" + placeholders(width) + ")";
    std::string out;
    out.reserve(rows * (group.size() + 2));
    for (std::size_t i = 0; i < rows; ++i) {
        if (i != 0) out += ", ";
        out += group;
    }
    return out;
}

// A chunked statement's text: the fixed `head`, the placeholders, the fixed `tail`.
inline std::string chunk_sql(std::string_view head, std::string_view placeholder_list,
                             std::string_view tail) {
    std::string sql;
    sql.reserve(head.size() + placeholder_list.size() + tail.size());
    sql.append(head).append(placeholder_list).append(tail);
    return sql;
}

// The statement of one chunk. A full chunk's text recurs on every call, so it is kept in the
// connection's statement cache; a shorter last chunk's is prepared for this use only, so odd
// lengths never fill the cache.
class ChunkStatement {
  public:
    static std::expected<ChunkStatement, SqlError> make(corvana_sqlite::Connection& db,
                                                        const std::string& sql, bool full) {
        ChunkStatement chunk;
        if (full) {
            auto cached = db.cached(sql);
            if (!cached) return std::unexpected(cached.error());
            chunk.scope_.emplace(std::move(*cached));
        } else {
            auto own = db.prepare(sql);
            if (!own) return std::unexpected(own.error());
            chunk.own_.emplace(std::move(*own));
        }
        return chunk;
    }
    corvana_sqlite::Statement& operator*() { return own_ ? *own_ : **scope_; }
    corvana_sqlite::Statement* operator->() { return &**this; }

  private:
    std::optional<corvana_sqlite::StatementScope> scope_;
    std::optional<corvana_sqlite::Statement> own_;
};

// Calls `part(chunk)` for consecutive chunks of at most `size` items, in order; stops at the
// first failure.
template <class T, class Part>
auto for_chunks(std::span<const T> items, std::size_t size, Part part) -> decltype(part(items)) {
    for (std::size_t at = 0; at < items.size(); at += size) {
        auto done = part(items.subspan(at, std::min(size, items.size() - at)));
        if (!done) return done;
    }
    return {};
}

// Runs `part` inside "BEGIN" ... "COMMIT" (a savepoint when already in a transaction). A failed
// part is rolled back and its failure returned, or the rollback's own failure when that fails
// for another reason than an already broken transaction.
template <class Part>
auto in_transaction(corvana_sqlite::Connection& db, Part part) -> decltype(part()) {
    if (auto begun = db.begin(); !begun) return std::unexpected(begun.error());
    auto result = part();
    if (!result) {
        auto undone = db.rollback();
        if (!undone && undone.error().kind != corvana_sqlite::SqlErrorKind::TransactionState)
            return std::unexpected(undone.error());
        return result;
    }
    if (auto committed = db.commit(); !committed) {
        (void)db.rollback();
        return std::unexpected(committed.error());
    }
    return result;
}

// Binds `values` to parameters 1, 2, ... in order.
template <class... Values>
std::expected<void, SqlError> bind_all(corvana_sqlite::Statement& statement,
                                       const Values&... values) {
    std::expected<void, SqlError> bound;
    int index = 0;
    ((bound ? (void)(bound = statement.bind(++index, values)) : void()), ...);
    return bound;
}

// Runs a fixed statement from the connection's cache; the rows it changed.
template <class... Values>
std::expected<std::uint64_t, SqlError> execute(corvana_sqlite::Connection& db, std::string_view sql,
                                               const Values&... values) {
    auto statement = db.cached(sql);
    if (!statement) return std::unexpected(statement.error());
    MIVO_SQL_TRY(bind_all(**statement, values...));
    MIVO_SQL_TRY((*statement)->run());
    return db.changes();
}

// The first column of the first row of a fixed statement, a blob, or none without a row.
template <class... Values>
std::expected<std::optional<std::vector<std::uint8_t>>, SqlError> select_blob(
    corvana_sqlite::Connection& db, std::string_view sql, const Values&... values) {
    auto statement = db.cached(sql);
    if (!statement) return std::unexpected(statement.error());
    MIVO_SQL_TRY(bind_all(**statement, values...));
    auto ready = (*statement)->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::optional<std::vector<std::uint8_t>>();
    auto blob = (*statement)->read_blob(0);
    if (!blob) return std::unexpected(blob.error());
    return std::optional<std::vector<std::uint8_t>>(std::move(*blob));
}

// The boolean answer of a fixed SELECT EXISTS statement.
template <class... Values>
std::expected<bool, SqlError> select_exists(corvana_sqlite::Connection& db, std::string_view sql,
                                            const Values&... values) {
    auto statement = db.cached(sql);
    if (!statement) return std::unexpected(statement.error());
    MIVO_SQL_TRY(bind_all(**statement, values...));
    auto ready = (*statement)->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return false;
    return (*statement)->read_bool(0);
}

// The engine's failure as the store's, for steps that map their own failures.
inline StoreError failed(SqlError error) {
    return StoreError{StoreError::Database{corvana_runtime::AnyError(std::move(error))}};
}

}  // namespace corvana_sqlite_storage::batch
