// Cached group metadata as the caller's opaque snapshot (`group_metadata`).

#include "corvana_core/time.hpp"
#include "record_sql.hpp"

namespace corvana_sqlite_storage {

using namespace records;

namespace {

// The last write wins, whatever the stored time.
constexpr std::string_view upsert_sql =
    "INSERT INTO `group_metadata` (`group_jid`, `info`, `device_id`, `updated_at`) VALUES (?, ?, ?, ?) "
    "ON CONFLICT (`group_jid`, `device_id`) DO UPDATE SET `info` = ?, `updated_at` = ?";
constexpr std::string_view select_sql =
    "SELECT `group_metadata`.`info` FROM `group_metadata` WHERE (`group_metadata`.`group_jid` = ?) AND "
    "(`group_metadata`.`device_id` = ?) LIMIT ?";
constexpr std::string_view delete_sql =
    "DELETE FROM `group_metadata` WHERE (`group_metadata`.`group_jid` = ?) AND (`group_metadata`.`device_id` = ?)";

}  // namespace

SqliteProtocolRecords::Task<std::optional<SqliteProtocolRecords::Bytes>> SqliteProtocolRecords::get_group_metadata(
    std::string group_jid) {
    const std::int32_t device_id = store().device_id();
    SqliteStore::Step<std::optional<Bytes>> step = [group = std::move(group_jid), device_id](Connection& db) {
        return mapped([&]() -> SqlResult<std::optional<Bytes>> {
            auto statement = db.cached(select_sql);
            if (!statement) return std::unexpected(statement.error());
            MIVO_RECORD_TRY((*statement)->bind(1, group));
            MIVO_RECORD_TRY((*statement)->bind(2, device_id));
            MIVO_RECORD_TRY((*statement)->bind(3, std::int64_t{1}));
            auto ready = (*statement)->step();
            if (!ready) return std::unexpected(ready.error());
            if (!*ready) return std::optional<Bytes>();
            auto info = (*statement)->read_blob(0);
            if (!info) return std::unexpected(info.error());
            return std::optional<Bytes>(std::move(*info));
        }());
    };
    auto read = read_then_barrier<std::optional<Bytes>>(store(), std::move(step));
    auto info = co_await std::move(read);
    co_return info;
}

SqliteProtocolRecords::Task<void> SqliteProtocolRecords::put_group_metadata(std::string group_jid, Bytes info) {
    const std::int32_t device_id = store().device_id();
    // The time of the call, not of the write after a wait for a permit.
    const std::int64_t updated_at = corvana_core::time::now_unix();
    SqliteStore::Step<void> step = [group = std::move(group_jid), info = std::move(info), device_id,
                                    updated_at](Connection& db) {
        return mapped([&]() -> SqlResult<void> {
            auto statement = db.cached(upsert_sql);
            if (!statement) return std::unexpected(statement.error());
            Statement& s = **statement;
            MIVO_RECORD_TRY(s.bind(1, group));
            MIVO_RECORD_TRY(s.bind(2, info));
            MIVO_RECORD_TRY(s.bind(3, device_id));
            MIVO_RECORD_TRY(s.bind(4, updated_at));
            MIVO_RECORD_TRY(s.bind(5, info));
            MIVO_RECORD_TRY(s.bind(6, updated_at));
            return s.run();
        }());
    };
    auto write = store().with_write(std::move(step));
    auto written = co_await std::move(write);
    co_return written;
}

SqliteProtocolRecords::Task<void> SqliteProtocolRecords::delete_group_metadata(std::string group_jid) {
    const std::int32_t device_id = store().device_id();
    SqliteStore::Step<void> step = [group = std::move(group_jid), device_id](Connection& db) {
        return mapped([&]() -> SqlResult<void> {
            auto statement = db.cached(delete_sql);
            if (!statement) return std::unexpected(statement.error());
            MIVO_RECORD_TRY((*statement)->bind(1, group));
            MIVO_RECORD_TRY((*statement)->bind(2, device_id));
            return (*statement)->run();
        }());
    };
    auto write = store().with_write(std::move(step));
    auto written = co_await std::move(write);
    co_return written;
}

}  // namespace corvana_sqlite_storage
