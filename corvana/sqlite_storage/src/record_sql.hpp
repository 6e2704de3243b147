#pragma once

// What the record operations of the SQLite store share: placeholder lists of a chunk (the only
// SQL text ever built from input, and only from its length), chunk walking, the transaction around
// a batch, small statement runners, the mapping of engine failures, and the read transaction that
// is followed by the durability barrier.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_sqlite/connection.hpp"
#include "corvana_sqlite_storage/sqlite_store.hpp"
#include "frame.hpp"

#define MIVO_RECORD_TRY(expr)                                     \
    do {                                                          \
        if (auto mivo_done = (expr); !mivo_done)                  \
            return std::unexpected(std::move(mivo_done).error()); \
    } while (0)

namespace corvana_sqlite_storage::records {

using Bytes = std::vector<std::uint8_t>;
using corvana_sqlite::Connection;
using corvana_sqlite::SqlError;
using corvana_sqlite::Statement;
template <class T>
using SqlResult = std::expected<T, SqlError>;

// Addresses or ids per statement: 900 and the device id stay under SQLite's old limit of 999.
inline constexpr std::size_t id_chunk = 900;
// Index MACs per IN list, and rows per multi-row MAC insert (five values each).
inline constexpr std::size_t mac_chunk = 500;
inline constexpr std::size_t mac_rows = 100;

// Joins pieces of a statement's text.
inline std::string join(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (auto part : parts) size += part.size();
    std::string text;
    text.reserve(size);
    for (auto part : parts) text.append(part);
    return text;
}

// The only SQL text built at run time: "?, ?, ?" for a chunk of `count` values.
inline std::string placeholders(std::size_t count) {
    std::string text;
    text.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
    return text;
}

// "(?, ?), (?, ?)" for `rows` rows of `per_row` values.
inline std::string row_groups(std::size_t rows, std::size_t per_row) {
    const std::string one = join({"(", placeholders(per_row), ")"});
    std::string text;
    text.reserve(rows * (one.size() + 2));
    for (std::size_t i = 0; i < rows; ++i) {
        if (i != 0) text += ", ";
        text += one;
    }
    return text;
}

// A chunked statement's text: the fixed `head`, the placeholders, the fixed `tail`.
inline std::string chunk_sql(std::string_view head, std::string_view placeholder_list, std::string_view tail) {
    return join({head, placeholder_list, tail});
}

// The statement of one chunk. A full chunk's text recurs on every call, so it is kept in the
// connection's statement cache; a shorter last chunk's is prepared for this use only, so odd
// lengths never fill the cache.
class ChunkStatement {
  public:
    static SqlResult<ChunkStatement> make(Connection& db, const std::string& sql, bool full) {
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
    Statement& operator*() { return own_ ? *own_ : **scope_; }
    Statement* operator->() { return &**this; }

  private:
    std::optional<corvana_sqlite::StatementScope> scope_;
    std::optional<Statement> own_;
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

// Calls `each(first, count)` for consecutive chunks of at most `size` items; stops at a failure.
template <class F>
auto for_each_chunk(std::size_t total, std::size_t size, F each) -> decltype(each(std::size_t{}, std::size_t{})) {
    for (std::size_t first = 0; first < total; first += size) {
        if (auto done = each(first, std::min(size, total - first)); !done) return done;
    }
    return {};
}

// Runs `part` in a plain ("BEGIN") or an immediate transaction. A failed part is rolled back and
// its failure returned, unless the rollback fails for another reason than an already broken
// transaction state; a failed commit is rolled back and returned.
template <class F>
auto in_transaction(Connection& db, bool immediate, F part) -> decltype(part()) {
    auto begun = immediate ? db.begin_immediate() : db.begin();
    if (!begun) return std::unexpected(begun.error());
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

// A plain transaction ("BEGIN", a savepoint when already in one) around `part`.
template <class F>
auto in_transaction(Connection& db, F part) -> decltype(part()) {
    return in_transaction(db, false, std::move(part));
}

// Executes a prepared statement whose parameters are bound; the rows it changed.
inline SqlResult<std::uint64_t> execute(Connection& db, Statement& statement) {
    MIVO_RECORD_TRY(statement.run());
    return db.changes();
}

// Binds `values` to parameters 1, 2, ... in order.
template <class... Values>
SqlResult<void> bind_all(Statement& statement, const Values&... values) {
    SqlResult<void> bound;
    int index = 0;
    ((bound ? (void)(bound = statement.bind(++index, values)) : void()), ...);
    return bound;
}

// Runs a fixed statement from the connection's cache; the rows it changed.
template <class... Values>
SqlResult<std::uint64_t> execute(Connection& db, std::string_view sql, const Values&... values) {
    auto statement = db.cached(sql);
    if (!statement) return std::unexpected(statement.error());
    MIVO_RECORD_TRY(bind_all(**statement, values...));
    MIVO_RECORD_TRY((*statement)->run());
    return db.changes();
}

// The first column of the first row of a fixed statement, a blob, or none without a row.
template <class... Values>
SqlResult<std::optional<Bytes>> select_blob(Connection& db, std::string_view sql, const Values&... values) {
    auto statement = db.cached(sql);
    if (!statement) return std::unexpected(statement.error());
    MIVO_RECORD_TRY(bind_all(**statement, values...));
    auto ready = (*statement)->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::optional<Bytes>();
    auto blob = (*statement)->read_blob(0);
    if (!blob) return std::unexpected(blob.error());
    return std::optional<Bytes>(std::move(*blob));
}

// The boolean answer of a fixed SELECT EXISTS statement.
template <class... Values>
SqlResult<bool> select_exists(Connection& db, std::string_view sql, const Values&... values) {
    auto statement = db.cached(sql);
    if (!statement) return std::unexpected(statement.error());
    MIVO_RECORD_TRY(bind_all(**statement, values...));
    auto ready = (*statement)->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return false;
    return (*statement)->read_bool(0);
}

inline StoreError database_error(SqlError error) { return detail::database_error(std::move(error)); }

// Maps an engine failure of a body that reports `StoreError` itself.
template <class T>
StoreResult<T> mapped(SqlResult<T> result) {
    if (!result) return std::unexpected(database_error(std::move(result).error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// A count of changed rows as the operations report it.
inline std::uint32_t narrow_count(std::uint64_t count) { return static_cast<std::uint32_t>(count); }

// A labelled, retried delete by a fixed statement with `values` bound in order; how many rows went.
template <class... Values>
corvana_runtime::Task<StoreResult<std::uint32_t>> delete_rows(SqliteStore& store, std::string_view label,
                                                              std::string_view sql, Values... values) {
    SqliteStore::AttemptStep<std::uint32_t> step = [sql, values...](Connection& db) -> SqlResult<std::uint32_t> {
        auto deleted = execute(db, sql, values...);
        if (!deleted) return std::unexpected(deleted.error());
        return narrow_count(*deleted);
    };
    auto write = store.with_write_retry<std::uint32_t>(label, std::move(step));
    auto deleted = co_await std::move(write);
    co_return deleted;
}

// The transaction path of the record operations: when the read ran inside a transaction, its
// value is given only after the post-commit durability barrier.
template <class T>
corvana_runtime::Task<StoreResult<T>> read_then_barrier(SqliteStore& store, SqliteStore::Step<T> step) {
    auto in_transaction_seen = std::make_shared<std::atomic<bool>>(false);
    SqliteStore::Step<T> watched = [step = std::move(step), in_transaction_seen](Connection& db) {
        in_transaction_seen->store(db.in_transaction());
        return step(db);
    };
    auto read = store.with_transaction<T>(std::move(watched));
    auto value = co_await std::move(read);
    if (!value || !in_transaction_seen->load()) co_return value;
    auto durable = co_await store.await_commit_barrier();
    if (!durable) co_return std::unexpected(durable.error());
    co_return value;
}

// A self-checkout read on the main pool: the step takes its own connection.
template <class T, class F>
SqliteStore::ReadStep<T> self_checkout(std::shared_ptr<ConnectionPool> pool, F body) {
    return [pool = std::move(pool), body = std::move(body)]() -> StoreResult<T> {
        auto connection = pool->get();
        if (!connection) return std::unexpected(detail::connection_error(connection.error()));
        return body(**connection);
    };
}

}  // namespace corvana_sqlite_storage::records
