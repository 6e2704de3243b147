// LID and phone-number mappings (`lid_pn_mapping`).

#include "record_sql.hpp"

namespace corvana_sqlite_storage {

using namespace records;
using corvana_core::LidPnMappingEntry;

namespace {

constexpr std::string_view columns =
    "SELECT `lid_pn_mapping`.`lid`, `lid_pn_mapping`.`phone_number`, `lid_pn_mapping`.`created_at`, "
    "`lid_pn_mapping`.`learning_source`, `lid_pn_mapping`.`updated_at` FROM `lid_pn_mapping` ";

const std::string by_lid_sql =
    join({columns, "WHERE ((`lid_pn_mapping`.`lid` = ?) AND (`lid_pn_mapping`.`device_id` = ?)) LIMIT ?"});
const std::string by_pn_sql =
    join({columns, "WHERE ((`lid_pn_mapping`.`phone_number` = ?) AND (`lid_pn_mapping`.`device_id` = ?)) ",
          "ORDER BY `lid_pn_mapping`.`updated_at` DESC LIMIT ?"});
const std::string all_sql = join({columns, "WHERE (`lid_pn_mapping`.`device_id` = ?)"});

// The stored `created_at` stays; the rest is the entry's, whatever its times.
constexpr std::string_view upsert_sql =
    "INSERT INTO `lid_pn_mapping` (`lid`, `phone_number`, `created_at`, `learning_source`, `updated_at`, "
    "`device_id`) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (`lid`, `device_id`) DO UPDATE SET `phone_number` = ?, "
    "`learning_source` = ?, `updated_at` = ?";

SqlResult<LidPnMappingEntry> read_entry(const Statement& s) {
    LidPnMappingEntry entry;
    auto lid = s.read_text(0);
    if (!lid) return std::unexpected(lid.error());
    auto phone_number = s.read_text(1);
    if (!phone_number) return std::unexpected(phone_number.error());
    auto created_at = s.read_int64(2);
    if (!created_at) return std::unexpected(created_at.error());
    auto source = s.read_text(3);
    if (!source) return std::unexpected(source.error());
    auto updated_at = s.read_int64(4);
    if (!updated_at) return std::unexpected(updated_at.error());
    return LidPnMappingEntry{std::move(*lid), std::move(*phone_number), *created_at, std::move(*source), *updated_at};
}

// One row by `key`, or none.
SqlResult<std::optional<LidPnMappingEntry>> select_one(Connection& db, const std::string& sql, const std::string& key,
                                                       std::int32_t device_id) {
    auto statement = db.cached(sql);
    if (!statement) return std::unexpected(statement.error());
    MIVO_RECORD_TRY((*statement)->bind(1, key));
    MIVO_RECORD_TRY((*statement)->bind(2, device_id));
    MIVO_RECORD_TRY((*statement)->bind(3, std::int64_t{1}));
    auto ready = (*statement)->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::optional<LidPnMappingEntry>();
    auto entry = read_entry(**statement);
    if (!entry) return std::unexpected(entry.error());
    return std::optional<LidPnMappingEntry>(std::move(*entry));
}

}  // namespace

SqliteProtocolRecords::Task<std::optional<LidPnMappingEntry>> SqliteProtocolRecords::get_lid_mapping(std::string lid) {
    const std::int32_t device_id = store().device_id();
    auto step = self_checkout<std::optional<LidPnMappingEntry>>(
        store().pool(), [lid = std::move(lid), device_id](Connection& db) {
            return mapped(select_one(db, by_lid_sql, lid, device_id));
        });
    auto read = store().with_read<std::optional<LidPnMappingEntry>>(std::move(step));
    auto entry = co_await std::move(read);
    co_return entry;
}

SqliteProtocolRecords::Task<std::optional<LidPnMappingEntry>> SqliteProtocolRecords::get_pn_mapping(
    std::string phone_number) {
    const std::int32_t device_id = store().device_id();
    auto step = self_checkout<std::optional<LidPnMappingEntry>>(
        store().pool(), [phone_number = std::move(phone_number), device_id](Connection& db) {
            return mapped(select_one(db, by_pn_sql, phone_number, device_id));
        });
    auto read = store().with_read<std::optional<LidPnMappingEntry>>(std::move(step));
    auto entry = co_await std::move(read);
    co_return entry;
}

SqliteProtocolRecords::Task<void> SqliteProtocolRecords::put_lid_mappings(std::vector<LidPnMappingEntry> entries) {
    if (entries.empty()) co_return StoreResult<void>{};
    const std::int32_t device_id = store().device_id();
    auto shared = std::make_shared<const std::vector<LidPnMappingEntry>>(std::move(entries));
    SqliteStore::AttemptStep<void> step = [shared, device_id](Connection& db) -> SqlResult<void> {
        return in_transaction(db, false, [&]() -> SqlResult<void> {
            for (const LidPnMappingEntry& e : *shared) {
                auto statement = db.cached(upsert_sql);
                if (!statement) return std::unexpected(statement.error());
                Statement& s = **statement;
                MIVO_RECORD_TRY(s.bind(1, e.lid));
                MIVO_RECORD_TRY(s.bind(2, e.phone_number));
                MIVO_RECORD_TRY(s.bind(3, e.created_at));
                MIVO_RECORD_TRY(s.bind(4, e.learning_source));
                MIVO_RECORD_TRY(s.bind(5, e.updated_at));
                MIVO_RECORD_TRY(s.bind(6, device_id));
                MIVO_RECORD_TRY(s.bind(7, e.phone_number));
                MIVO_RECORD_TRY(s.bind(8, e.learning_source));
                MIVO_RECORD_TRY(s.bind(9, e.updated_at));
                MIVO_RECORD_TRY(s.run());
            }
            return {};
        });
    };
    auto write = store().with_write_retry<void>("put_lid_mappings", std::move(step));
    auto written = co_await std::move(write);
    co_return written;
}

SqliteProtocolRecords::Task<std::vector<LidPnMappingEntry>> SqliteProtocolRecords::get_all_lid_mappings() {
    const std::int32_t device_id = store().device_id();
    auto step = self_checkout<std::vector<LidPnMappingEntry>>(store().pool(), [device_id](Connection& db) {
        return mapped([&]() -> SqlResult<std::vector<LidPnMappingEntry>> {
            auto statement = db.cached(all_sql);
            if (!statement) return std::unexpected(statement.error());
            MIVO_RECORD_TRY((*statement)->bind(1, device_id));
            std::vector<LidPnMappingEntry> entries;
            while (true) {
                auto ready = (*statement)->step();
                if (!ready) return std::unexpected(ready.error());
                if (!*ready) break;
                auto entry = read_entry(**statement);
                if (!entry) return std::unexpected(entry.error());
                entries.push_back(std::move(*entry));
            }
            return entries;
        }());
    });
    auto read = store().with_read<std::vector<LidPnMappingEntry>>(std::move(step));
    auto entries = co_await std::move(read);
    co_return entries;
}

}  // namespace corvana_sqlite_storage
