// Users' device lists (`device_registry`), their devices kept as a JSON array.

#include "corvana_core/time.hpp"
#include "corvana_json/device_json.hpp"
#include "record_sql.hpp"

namespace corvana_sqlite_storage {

using namespace records;
using corvana_core::DeviceListRecord;

namespace {

// 900 users per statement keep a chunk below SQLite's 999 parameters with the account.
constexpr std::size_t user_chunk = 900;

constexpr std::string_view upsert_sql =
    "INSERT INTO \"device_registry\" (\"user_id\", \"devices_json\", \"timestamp\", \"phash\", \"device_id\", "
    "\"updated_at\", \"raw_id\") VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (\"user_id\", \"device_id\") DO UPDATE SET "
    "\"devices_json\" = excluded.\"devices_json\", \"timestamp\" = excluded.\"timestamp\", \"phash\" = "
    "excluded.\"phash\", \"updated_at\" = excluded.\"updated_at\", \"raw_id\" = excluded.\"raw_id\"";
constexpr std::string_view columns =
    "SELECT `device_registry`.`user_id`, `device_registry`.`devices_json`, `device_registry`.`timestamp`, "
    "`device_registry`.`phash`, `device_registry`.`raw_id` FROM `device_registry` ";
const std::string select_one_sql =
    join({columns, "WHERE ((`device_registry`.`user_id` = ?) AND (`device_registry`.`device_id` = ?)) LIMIT ?"});
constexpr std::string_view delete_sql =
    "DELETE FROM `device_registry` WHERE ((`device_registry`.`user_id` = ?) AND (`device_registry`.`device_id` = ?))";

// A record as its row: the devices already written as JSON.
struct DeviceListRow {
    std::string user_id;
    std::string devices_json;
    std::int64_t timestamp = 0;
    std::optional<std::string> phash;
    std::optional<std::uint32_t> raw_id;
};

DeviceListRow row_of(DeviceListRecord record) {
    return DeviceListRow{std::move(record.user), corvana_json::device_json::write(record.devices), record.timestamp,
                         std::move(record.phash), record.raw_id};
}

SqlResult<void> upsert(Connection& db, const DeviceListRow& row, std::int32_t device_id, std::int32_t updated_at) {
    auto statement = db.cached(upsert_sql);
    if (!statement) return std::unexpected(statement.error());
    Statement& s = **statement;
    MIVO_RECORD_TRY(s.bind(1, row.user_id));
    MIVO_RECORD_TRY(s.bind(2, row.devices_json));
    // The whole timestamp: a later list never reads back as an older one.
    MIVO_RECORD_TRY(s.bind(3, row.timestamp));
    MIVO_RECORD_TRY(s.bind(4, row.phash));
    MIVO_RECORD_TRY(s.bind(5, device_id));
    MIVO_RECORD_TRY(s.bind(6, updated_at));
    if (row.raw_id) {
        MIVO_RECORD_TRY(s.bind(7, static_cast<std::int64_t>(*row.raw_id)));
    } else {
        MIVO_RECORD_TRY(s.bind_null(7));
    }
    return s.run();
}

// A row to its record; a `devices_json` that does not decode fails the whole read.
StoreResult<DeviceListRecord> record_of(const Statement& s) {
    auto failed = [](SqlError e) { return std::unexpected(database_error(std::move(e))); };
    auto user = s.read_text(0);
    if (!user) return failed(user.error());
    auto json = s.read_text(1);
    if (!json) return failed(json.error());
    auto timestamp = s.read_int64(2);
    if (!timestamp) return failed(timestamp.error());
    std::optional<std::string> phash;
    if (!s.is_null(3)) {
        auto text = s.read_text(3);
        if (!text) return failed(text.error());
        phash = std::move(*text);
    }
    std::optional<std::uint32_t> raw_id;
    if (!s.is_null(4)) {
        auto value = s.read_int64(4);
        if (!value) return failed(value.error());
        // Rows written as signed 32 bits read back as the same unsigned number.
        raw_id = static_cast<std::uint32_t>(*value);
    }
    auto devices = corvana_json::device_json::read(*json);
    if (!devices) return std::unexpected(StoreError{StoreError::Serialization{devices.error()}});
    return DeviceListRecord{std::move(*user), std::move(*devices), *timestamp, std::move(phash), raw_id};
}

std::int32_t now_seconds() { return static_cast<std::int32_t>(corvana_core::time::now_unix()); }

}  // namespace

SqliteProtocolRecords::Task<void> SqliteProtocolRecords::update_device_list(DeviceListRecord record) {
    const std::int32_t device_id = store().device_id();
    auto row = std::make_shared<const DeviceListRow>(row_of(std::move(record)));
    const std::int32_t updated_at = now_seconds();
    SqliteStore::Step<void> step = [row, device_id, updated_at](Connection& db) {
        return mapped(upsert(db, *row, device_id, updated_at));
    };
    auto write = store().with_write(std::move(step));
    auto written = co_await std::move(write);
    co_return written;
}

SqliteProtocolRecords::Task<void> SqliteProtocolRecords::update_device_lists(std::vector<DeviceListRecord> records) {
    if (records.empty()) co_return StoreResult<void>{};
    const std::int32_t device_id = store().device_id();
    std::vector<DeviceListRow> prepared;
    prepared.reserve(records.size());
    for (auto& record : records) prepared.push_back(row_of(std::move(record)));
    auto rows = std::make_shared<const std::vector<DeviceListRow>>(std::move(prepared));
    // One time for every row, also on a retried attempt.
    const std::int32_t updated_at = now_seconds();
    SqliteStore::AttemptStep<void> step = [rows, device_id, updated_at](Connection& db) -> SqlResult<void> {
        return in_transaction(db, false, [&]() -> SqlResult<void> {
            for (const auto& row : *rows) MIVO_RECORD_TRY(upsert(db, row, device_id, updated_at));
            return {};
        });
    };
    auto write = store().with_write_retry<void>("update_device_lists", std::move(step));
    auto written = co_await std::move(write);
    co_return written;
}

SqliteProtocolRecords::Task<std::optional<DeviceListRecord>> SqliteProtocolRecords::get_device_list(std::string user) {
    const std::int32_t device_id = store().device_id();
    auto step = self_checkout<std::optional<DeviceListRecord>>(
        store().pool(), [user = std::move(user), device_id](Connection& db) -> StoreResult<std::optional<DeviceListRecord>> {
            auto statement = db.cached(select_one_sql);
            if (!statement) return std::unexpected(database_error(statement.error()));
            Statement& s = **statement;
            if (auto b = s.bind(1, user); !b) return std::unexpected(database_error(b.error()));
            if (auto b = s.bind(2, device_id); !b) return std::unexpected(database_error(b.error()));
            if (auto b = s.bind(3, std::int64_t{1}); !b) return std::unexpected(database_error(b.error()));
            auto ready = s.step();
            if (!ready) return std::unexpected(database_error(ready.error()));
            if (!*ready) return std::optional<DeviceListRecord>();
            auto record = record_of(s);
            if (!record) return std::unexpected(record.error());
            return std::optional<DeviceListRecord>(std::move(*record));
        });
    auto read = store().with_read<std::optional<DeviceListRecord>>(std::move(step));
    auto record = co_await std::move(read);
    co_return record;
}

SqliteProtocolRecords::Task<std::vector<DeviceListRecord>> SqliteProtocolRecords::get_device_lists_batch(
    std::vector<std::string> users) {
    if (users.empty()) co_return std::vector<DeviceListRecord>{};
    const std::int32_t device_id = store().device_id();
    auto step = self_checkout<std::vector<DeviceListRecord>>(
        store().pool(), [users = std::move(users), device_id](Connection& db) -> StoreResult<std::vector<DeviceListRecord>> {
            std::vector<DeviceListRecord> records;
            records.reserve(users.size());
            for (std::size_t first = 0; first < users.size(); first += user_chunk) {
                const std::size_t count = std::min(user_chunk, users.size() - first);
                auto statement = db.prepare(join({columns, "WHERE ((`device_registry`.`user_id` IN (", placeholders(count),
                                                  ")) AND (`device_registry`.`device_id` = ?))"}));
                if (!statement) return std::unexpected(database_error(statement.error()));
                int index = 1;
                for (std::size_t i = first; i < first + count; ++i) {
                    if (auto b = statement->bind(index++, users[i]); !b) return std::unexpected(database_error(b.error()));
                }
                if (auto b = statement->bind(index, device_id); !b) return std::unexpected(database_error(b.error()));
                while (true) {
                    auto ready = statement->step();
                    if (!ready) return std::unexpected(database_error(ready.error()));
                    if (!*ready) break;
                    auto record = record_of(*statement);
                    if (!record) return std::unexpected(record.error());
                    records.push_back(std::move(*record));
                }
            }
            return records;
        });
    auto read = store().with_read<std::vector<DeviceListRecord>>(std::move(step));
    auto records = co_await std::move(read);
    co_return records;
}

SqliteProtocolRecords::Task<void> SqliteProtocolRecords::delete_device_list(std::string user) {
    const std::int32_t device_id = store().device_id();
    SqliteStore::Step<void> step = [user = std::move(user), device_id](Connection& db) {
        return mapped([&]() -> SqlResult<void> {
            auto statement = db.cached(delete_sql);
            if (!statement) return std::unexpected(statement.error());
            MIVO_RECORD_TRY((*statement)->bind(1, user));
            MIVO_RECORD_TRY((*statement)->bind(2, device_id));
            return (*statement)->run();
        }());
    };
    auto write = store().with_write(std::move(step));
    auto written = co_await std::move(write);
    co_return written;
}

}  // namespace corvana_sqlite_storage
