// Which participant devices of a group hold this account's sender key (`sender_key_devices`).

#include "corvana_core/time.hpp"
#include "record_sql.hpp"

namespace corvana_sqlite_storage {

using namespace records;
using corvana_core::SenderKeyDeviceStatus;

namespace {

// 190 rows of five values and the update time once more stay below SQLite's 999 parameters.
constexpr std::size_t status_chunk = 190;

constexpr std::string_view select_sql =
    "SELECT `device_jid`, `has_key` FROM `sender_key_devices` WHERE `group_jid` = ? AND `device_id` = ?";
constexpr std::string_view clear_group_sql =
    "DELETE FROM `sender_key_devices` WHERE `group_jid` = ? AND `device_id` = ?";
constexpr std::string_view clear_all_sql = "DELETE FROM `sender_key_devices` WHERE `device_id` = ?";

SqlResult<void> upsert_statuses(Connection& db, const std::string& group, std::span<const SenderKeyDeviceStatus> rows,
                                std::int32_t device_id, std::int64_t now) {
    auto statement = db.prepare(
        join({"INSERT INTO `sender_key_devices` (`group_jid`, `device_jid`, `has_key`, `device_id`, `updated_at`) "
              "VALUES ",
              row_groups(rows.size(), 5),
              " ON CONFLICT (`group_jid`, `device_jid`, `device_id`) DO UPDATE SET `has_key` = excluded.`has_key`, "
              "`updated_at` = ?"}));
    if (!statement) return std::unexpected(statement.error());
    int index = 1;
    for (const auto& [device_jid, has_key] : rows) {
        MIVO_RECORD_TRY(statement->bind(index++, group));
        MIVO_RECORD_TRY(statement->bind(index++, device_jid));
        MIVO_RECORD_TRY(statement->bind(index++, std::int32_t{has_key ? 1 : 0}));
        MIVO_RECORD_TRY(statement->bind(index++, device_id));
        MIVO_RECORD_TRY(statement->bind(index++, now));
    }
    MIVO_RECORD_TRY(statement->bind(index, now));
    return statement->run();
}

SqlResult<void> delete_devices(Connection& db, std::span<const std::string> device_jids, std::int32_t device_id) {
    auto statement = db.prepare(join({"DELETE FROM `sender_key_devices` WHERE `device_jid` IN (",
                                      placeholders(device_jids.size()), ") AND `device_id` = ?"}));
    if (!statement) return std::unexpected(statement.error());
    int index = 1;
    for (const auto& jid : device_jids) MIVO_RECORD_TRY(statement->bind(index++, jid));
    MIVO_RECORD_TRY(statement->bind(index, device_id));
    return statement->run();
}

// One statement on the group or the account, with the account last among its parameters.
SqlResult<void> run_delete(Connection& db, std::string_view sql, const std::optional<std::string>& group,
                           std::int32_t device_id) {
    auto statement = db.cached(sql);
    if (!statement) return std::unexpected(statement.error());
    int index = 1;
    if (group) MIVO_RECORD_TRY((*statement)->bind(index++, *group));
    MIVO_RECORD_TRY((*statement)->bind(index, device_id));
    return (*statement)->run();
}

}  // namespace

SqliteStore& SqliteProtocolRecords::store() { return static_cast<SqliteStore&>(*this); }

SqliteProtocolRecords::Task<std::vector<SenderKeyDeviceStatus>> SqliteProtocolRecords::get_sender_key_devices(
    std::string group_jid) {
    const std::int32_t device_id = store().device_id();
    auto step = self_checkout<std::vector<SenderKeyDeviceStatus>>(
        store().pool(),
        [group = std::move(group_jid), device_id](Connection& db) -> StoreResult<std::vector<SenderKeyDeviceStatus>> {
            return mapped([&]() -> SqlResult<std::vector<SenderKeyDeviceStatus>> {
                auto statement = db.cached(select_sql);
                if (!statement) return std::unexpected(statement.error());
                MIVO_RECORD_TRY((*statement)->bind(1, group));
                MIVO_RECORD_TRY((*statement)->bind(2, device_id));
                std::vector<SenderKeyDeviceStatus> devices;
                while (true) {
                    auto ready = (*statement)->step();
                    if (!ready) return std::unexpected(ready.error());
                    if (!*ready) break;
                    auto jid = (*statement)->read_text(0);
                    if (!jid) return std::unexpected(jid.error());
                    auto has_key = (*statement)->read_bool(1);
                    if (!has_key) return std::unexpected(has_key.error());
                    devices.emplace_back(std::move(*jid), *has_key);
                }
                return devices;
            }());
        });
    auto read = store().with_read<std::vector<SenderKeyDeviceStatus>>(std::move(step));
    auto result = co_await std::move(read);
    co_return result;
}

SqliteProtocolRecords::Task<void> SqliteProtocolRecords::set_sender_key_status(
    std::string group_jid, std::vector<SenderKeyDeviceStatus> entries) {
    if (entries.empty()) co_return StoreResult<void>{};
    const std::int32_t device_id = store().device_id();
    // One time for every row and every attempt of the call.
    const std::int64_t now = corvana_core::time::now_unix();
    auto rows = std::make_shared<const std::vector<SenderKeyDeviceStatus>>(std::move(entries));
    SqliteStore::AttemptStep<void> step = [rows, group = std::move(group_jid), device_id,
                                           now](Connection& db) -> SqlResult<void> {
        return in_transaction(db, false, [&] {
            return for_each_chunk(rows->size(), status_chunk, [&](std::size_t first, std::size_t count) {
                return upsert_statuses(db, group, std::span(*rows).subspan(first, count), device_id, now);
            });
        });
    };
    auto write = store().with_write_retry<void>("set_sender_key_status", std::move(step));
    auto result = co_await std::move(write);
    co_return result;
}

SqliteProtocolRecords::Task<void> SqliteProtocolRecords::clear_sender_key_devices(std::string group_jid) {
    const std::int32_t device_id = store().device_id();
    SqliteStore::AttemptStep<void> step = [group = std::optional<std::string>(std::move(group_jid)),
                                           device_id](Connection& db) {
        return run_delete(db, clear_group_sql, group, device_id);
    };
    auto write = store().with_write_retry<void>("clear_sender_key_devices", std::move(step));
    auto result = co_await std::move(write);
    co_return result;
}

SqliteProtocolRecords::Task<void> SqliteProtocolRecords::delete_sender_key_device_rows(
    std::vector<std::string> device_jids) {
    if (device_jids.empty()) co_return StoreResult<void>{};
    const std::int32_t device_id = store().device_id();
    auto jids = std::make_shared<const std::vector<std::string>>(std::move(device_jids));
    SqliteStore::AttemptStep<void> step = [jids, device_id](Connection& db) -> SqlResult<void> {
        return in_transaction(db, false, [&] {
            return for_each_chunk(jids->size(), status_chunk, [&](std::size_t first, std::size_t count) {
                return delete_devices(db, std::span(*jids).subspan(first, count), device_id);
            });
        });
    };
    auto write = store().with_write_retry<void>("delete_sender_key_device_rows", std::move(step));
    auto result = co_await std::move(write);
    co_return result;
}

SqliteProtocolRecords::Task<void> SqliteProtocolRecords::clear_all_sender_key_devices() {
    const std::int32_t device_id = store().device_id();
    SqliteStore::AttemptStep<void> step = [device_id](Connection& db) {
        return run_delete(db, clear_all_sql, std::nullopt, device_id);
    };
    auto write = store().with_write_retry<void>("clear_all_sender_key_devices", std::move(step));
    auto result = co_await std::move(write);
    co_return result;
}

}  // namespace corvana_sqlite_storage
