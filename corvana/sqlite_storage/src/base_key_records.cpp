// Base keys of peers' sessions seen for retried messages (`base_keys`).

#include <algorithm>

#include "corvana_core/time.hpp"
#include "record_sql.hpp"

namespace corvana_sqlite_storage {

using namespace records;

namespace {

// A second save replaces the key and keeps the first save's time.
constexpr std::string_view upsert_sql =
    "INSERT INTO `base_keys` (`address`, `message_id`, `base_key`, `device_id`, `created_at`) VALUES (?, ?, ?, ?, ?) "
    "ON CONFLICT (`address`, `message_id`, `device_id`) DO UPDATE SET `base_key` = ?";
constexpr std::string_view select_sql =
    "SELECT `base_key` FROM `base_keys` WHERE `address` = ? AND `message_id` = ? AND `device_id` = ? LIMIT ?";
constexpr std::string_view delete_sql =
    "DELETE FROM `base_keys` WHERE `address` = ? AND `message_id` = ? AND `device_id` = ?";
constexpr std::string_view expire_sql = "DELETE FROM `base_keys` WHERE `created_at` < ? AND `device_id` = ?";

}  // namespace

SqliteProtocolRecords::Task<void> SqliteProtocolRecords::save_base_key(std::string address, std::string message_id,
                                                                       Bytes base_key) {
    const std::int32_t device_id = store().device_id();
    const auto created_at = static_cast<std::int32_t>(corvana_core::time::now_unix());
    SqliteStore::Step<void> step = [address = std::move(address), message_id = std::move(message_id),
                                    base_key = std::move(base_key), device_id, created_at](Connection& db) {
        return mapped([&]() -> SqlResult<void> {
            auto statement = db.cached(upsert_sql);
            if (!statement) return std::unexpected(statement.error());
            Statement& s = **statement;
            MIVO_RECORD_TRY(s.bind(1, address));
            MIVO_RECORD_TRY(s.bind(2, message_id));
            MIVO_RECORD_TRY(s.bind(3, base_key));
            MIVO_RECORD_TRY(s.bind(4, device_id));
            MIVO_RECORD_TRY(s.bind(5, created_at));
            MIVO_RECORD_TRY(s.bind(6, base_key));
            return s.run();
        }());
    };
    auto write = store().with_write(std::move(step));
    auto written = co_await std::move(write);
    co_return written;
}

SqliteProtocolRecords::Task<bool> SqliteProtocolRecords::has_same_base_key(std::string address,
                                                                           std::string message_id, Bytes base_key) {
    const std::int32_t device_id = store().device_id();
    SqliteStore::Step<bool> step = [address = std::move(address), message_id = std::move(message_id),
                                    base_key = std::move(base_key), device_id](Connection& db) {
        return mapped([&]() -> SqlResult<bool> {
            auto statement = db.cached(select_sql);
            if (!statement) return std::unexpected(statement.error());
            Statement& s = **statement;
            MIVO_RECORD_TRY(s.bind(1, address));
            MIVO_RECORD_TRY(s.bind(2, message_id));
            MIVO_RECORD_TRY(s.bind(3, device_id));
            MIVO_RECORD_TRY(s.bind(4, std::int64_t{1}));
            auto ready = s.step();
            if (!ready) return std::unexpected(ready.error());
            if (!*ready) return false;
            const auto stored = s.blob(0);
            return std::ranges::equal(stored, base_key);
        }());
    };
    auto read = read_then_barrier<bool>(store(), std::move(step));
    auto same = co_await std::move(read);
    co_return same;
}

SqliteProtocolRecords::Task<void> SqliteProtocolRecords::delete_base_key(std::string address, std::string message_id) {
    const std::int32_t device_id = store().device_id();
    SqliteStore::Step<void> step = [address = std::move(address), message_id = std::move(message_id),
                                    device_id](Connection& db) {
        return mapped([&]() -> SqlResult<void> {
            auto statement = db.cached(delete_sql);
            if (!statement) return std::unexpected(statement.error());
            MIVO_RECORD_TRY((*statement)->bind(1, address));
            MIVO_RECORD_TRY((*statement)->bind(2, message_id));
            MIVO_RECORD_TRY((*statement)->bind(3, device_id));
            return (*statement)->run();
        }());
    };
    auto write = store().with_write(std::move(step));
    auto written = co_await std::move(write);
    co_return written;
}

SqliteProtocolRecords::Task<std::uint32_t> SqliteProtocolRecords::delete_expired_base_keys(std::int64_t cutoff) {
    // The column holds 32-bit seconds; the cut-off is compared in the same width.
    auto write = records::delete_rows(store(), "delete_expired_base_keys", expire_sql,
                                      static_cast<std::int32_t>(cutoff), store().device_id());
    auto deleted = co_await std::move(write);
    co_return deleted;
}

}  // namespace corvana_sqlite_storage
