#pragma once

// What the record operations of the SQLite store share: placeholder lists of a chunk, the
// transaction around a batch, the mapping of engine failures, and the read transaction that is
// followed by the durability barrier.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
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

// Executes a prepared statement whose parameters are bound; the rows it changed.
inline SqlResult<std::uint64_t> execute(Connection& db, Statement& statement) {
    MIVO_RECORD_TRY(statement.run());
    return db.changes();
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
