// The app-state records of the SQLite store: sync keys and collection versions in their blob
// encodings, and the value MACs of each collection, confined to the store's device id.

#include <fmt/format.h>

#include "record_sql.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_sqlite_storage/sqlite_store.hpp"
#include "frame.hpp"

namespace corvana_sqlite_storage {

namespace {

using records::database_error;
using corvana_core::AppStateMutationMac;
using corvana_core::AppStateSyncKey;
using corvana_core::HashState;
using corvana_core::IndexMac;
using corvana_core::ValueMacMap;
using corvana_sqlite::Connection;
using corvana_sqlite::SqlError;
using Blob = std::vector<std::uint8_t>;

template <class T>
using Attempt = std::expected<T, SqlError>;

constexpr std::string_view get_sync_key_sql =
    "SELECT `key_data` FROM `app_state_keys` WHERE ((`key_id` = ?) AND "
    "(`app_state_keys`.`device_id` = ?)) LIMIT ?";
constexpr std::string_view set_sync_key_sql =
    "INSERT INTO `app_state_keys` (`key_id`, `key_data`, `device_id`) VALUES (?, ?, ?) ON CONFLICT "
    "(`key_id`, "
    "`device_id`) DO UPDATE SET `key_data` = ?";
constexpr std::string_view sync_keys_newest_first_sql =
    "SELECT `key_id`, `key_data` FROM `app_state_keys` WHERE (`app_state_keys`.`device_id` = ?) "
    "ORDER BY `key_id` "
    "DESC";
constexpr std::string_view get_version_sql =
    "SELECT `state_data` FROM `app_state_versions` WHERE ((`name` = ?) AND "
    "(`app_state_versions`.`device_id` = ?)) "
    "LIMIT ?";
constexpr std::string_view upsert_version_sql =
    "INSERT INTO `app_state_versions` (`name`, `state_data`, `device_id`) VALUES (?, ?, ?) ON "
    "CONFLICT (`name`, "
    "`device_id`) DO UPDATE SET `state_data` = ?";
constexpr std::string_view delete_version_sql =
    "DELETE FROM `app_state_versions` WHERE ((`name` = ?) AND (`app_state_versions`.`device_id` = "
    "?))";
constexpr std::string_view get_mac_sql =
    "SELECT `value_mac` FROM `app_state_mutation_macs` WHERE (((`app_state_mutation_macs`.`name` = "
    "?) AND "
    "(`index_mac` = ?)) AND (`app_state_mutation_macs`.`device_id` = ?)) LIMIT ?";
constexpr std::string_view clear_macs_sql =
    "DELETE FROM `app_state_mutation_macs` WHERE ((`app_state_mutation_macs`.`name` = ?) AND "
    "(`app_state_mutation_macs`.`device_id` = ?))";

StoreError serialization_error(corvana_proto::EncodeError error) {
    return StoreError{StoreError::Serialization{corvana_runtime::AnyError(error)}};
}

Attempt<std::uint64_t> upsert_version(Connection& db, const std::string& name, const Blob& state,
                                      std::int32_t device_id) {
    return records::execute(db, upsert_version_sql, name, state, device_id, state);
}

// Multi-row upserts of at most 100 rows, every row at the call's version.
Attempt<void> upsert_macs(Connection& db, const std::string& name, std::uint64_t version,
                          const std::vector<AppStateMutationMac>& macs, std::int32_t device_id) {
    return records::for_chunks(
        std::span<const AppStateMutationMac>(macs), records::mac_rows,
        [&](std::span<const AppStateMutationMac> chunk) -> Attempt<void> {
            auto made = records::ChunkStatement::make(
                db,
                records::chunk_sql(
                    "INSERT INTO `app_state_mutation_macs` (`name`, `version`, `index_mac`, "
                    "`value_mac`, `device_id`) VALUES ",
                    records::row_groups(chunk.size(), 5),
                    " ON CONFLICT (`name`, `index_mac`, `device_id`) DO UPDATE SET `version` = "
                    "excluded.`version`, `value_mac` = excluded.`value_mac`"),
                chunk.size() == records::mac_rows);
            if (!made) return std::unexpected(made.error());
            auto& statement = *made;
            int index = 0;
            for (const auto& mac : chunk) {
                MIVO_RECORD_TRY(statement->bind(++index, name));
                MIVO_RECORD_TRY(statement->bind(++index, static_cast<std::int64_t>(version)));
                MIVO_RECORD_TRY(statement->bind(++index, mac.index_mac));
                MIVO_RECORD_TRY(statement->bind(++index, mac.value_mac));
                MIVO_RECORD_TRY(statement->bind(++index, device_id));
            }
            return statement->run();
        });
}

// Deletes by index MAC, at most 500 per statement.
Attempt<void> delete_macs(Connection& db, const std::string& name,
                          const std::vector<Blob>& index_macs, std::int32_t device_id) {
    return records::for_chunks(
        std::span<const Blob>(index_macs), records::mac_chunk,
        [&](std::span<const Blob> chunk) -> Attempt<void> {
            auto made = records::ChunkStatement::make(
                db,
                records::chunk_sql("DELETE FROM `app_state_mutation_macs` WHERE "
                                 "(((`app_state_mutation_macs`.`name` = ?) AND "
                                 "(`index_mac` IN (",
                                 records::placeholders(chunk.size()),
                                 "))) AND (`app_state_mutation_macs`.`device_id` = ?))"),
                chunk.size() == records::mac_chunk);
            if (!made) return std::unexpected(made.error());
            auto& statement = *made;
            int index = 0;
            MIVO_RECORD_TRY(statement->bind(++index, name));
            for (const auto& mac : chunk) MIVO_RECORD_TRY(statement->bind(++index, mac));
            MIVO_RECORD_TRY(statement->bind(++index, device_id));
            return statement->run();
        });
}

}  // namespace

// ---- Sync keys

StoreTask<std::optional<AppStateSyncKey>> SqliteStore::get_sync_key(Blob key_id) {
    auto step = records::self_checkout<std::optional<Blob>>(
        pool_, [key_id = std::move(key_id), id = device_id_](Connection& db) -> StoreResult<std::optional<Blob>> {
            auto row = records::select_blob(db, get_sync_key_sql, key_id, id, std::int64_t{1});
            if (!row) return std::unexpected(database_error(row.error()));
            return std::move(*row);
        });
    auto read = with_read<std::optional<Blob>>(std::move(step));
    auto row = co_await std::move(read);
    if (!row) co_return std::unexpected(row.error());
    if (!*row) co_return std::optional<AppStateSyncKey>();
    // Decoded here, off the blocking pool; the row stays as it is until it is written again.
    auto key = corvana_core::decode_sync_key(**row);
    if (!key) {
        corvana_runtime::log::warn(
            log_target,
            "app_state_sync_key blob ({} bytes) failed to decode: {}; treating as absent, key "
            "will be re-requested",
            (*row)->size(), key.error().to_string());
        co_return std::optional<AppStateSyncKey>();
    }
    co_return std::optional<AppStateSyncKey>(std::move(*key));
}

StoreTask<void> SqliteStore::set_sync_key(Blob key_id, AppStateSyncKey key) {
    auto blob = corvana_core::encode_sync_key(key);
    if (!blob) co_return std::unexpected(serialization_error(blob.error()));
    Step<void> step = [key_id = std::move(key_id), blob = std::move(*blob),
                       id = device_id_](Connection& db) -> StoreResult<void> {
        auto done = records::execute(db, set_sync_key_sql, key_id, blob, id, blob);
        if (!done) return std::unexpected(database_error(done.error()));
        return {};
    };
    auto write = with_write(std::move(step));
    auto done = co_await std::move(write);
    co_return done;
}

StoreTask<std::optional<Blob>> SqliteStore::get_latest_sync_key_id() {
    using Rows = std::vector<std::pair<Blob, Blob>>;
    auto step = records::self_checkout<Rows>(pool_, [id = device_id_](Connection& db) -> StoreResult<Rows> {
        auto statement = db.cached(sync_keys_newest_first_sql);
        if (!statement) return std::unexpected(database_error(statement.error()));
        if (auto bound = (*statement)->bind(1, id); !bound)
            return std::unexpected(database_error(bound.error()));
        Rows rows;
        for (;;) {
            auto ready = (*statement)->step();
            if (!ready) return std::unexpected(database_error(ready.error()));
            if (!*ready) return rows;
            auto key_id = (*statement)->read_blob(0);
            if (!key_id) return std::unexpected(database_error(key_id.error()));
            auto key_data = (*statement)->read_blob(1);
            if (!key_data) return std::unexpected(database_error(key_data.error()));
            rows.emplace_back(std::move(*key_id), std::move(*key_data));
        }
    });
    auto read = with_read<Rows>(std::move(step));
    auto rows = co_await std::move(read);
    if (!rows) co_return std::unexpected(rows.error());
    // The newest key that is still whole; a damaged one is passed over without a word.
    for (auto& [key_id, key_data] : *rows) {
        if (corvana_core::decode_sync_key(key_data))
            co_return std::optional<Blob>(std::move(key_id));
    }
    co_return std::optional<Blob>();
}

// ---- Collection versions

StoreTask<std::optional<HashState>> SqliteStore::get_app_state_version(std::string name) {
    Step<std::optional<Blob>> step = [name = std::move(name), id = device_id_](
                                         Connection& db) -> StoreResult<std::optional<Blob>> {
        auto row = records::select_blob(db, get_version_sql, name, id, std::int64_t{1});
        if (!row) return std::unexpected(database_error(row.error()));
        return std::move(*row);
    };
    auto read = with_transaction<std::optional<Blob>>(std::move(step));
    auto row = co_await std::move(read);
    if (!row) co_return std::unexpected(row.error());
    if (!*row) co_return std::optional<HashState>();
    auto state = corvana_core::decode_hash_state(**row);
    if (!state) {
        corvana_runtime::log::warn(
            log_target,
            "app_state_version blob ({} bytes) failed to decode: {}; treating the collection "
            "as never synced so it rebuilds",
            (*row)->size(), state.error().to_string());
        co_return std::optional<HashState>();
    }
    co_return std::optional<HashState>(std::move(*state));
}

StoreTask<void> SqliteStore::set_app_state_version(std::string name, HashState state) {
    // Encoded once; every attempt writes the same bytes.
    auto blob = corvana_core::encode_hash_state(state);
    if (!blob) co_return std::unexpected(serialization_error(blob.error()));
    AttemptStep<std::uint64_t> step = [name = std::move(name), blob = std::move(*blob),
                                       id = device_id_](Connection& db) {
        return upsert_version(db, name, blob, id);
    };
    auto write = with_write_retry<std::uint64_t>("set_app_state_version", std::move(step));
    auto done = co_await std::move(write);
    if (!done) co_return std::unexpected(done.error());
    co_return StoreResult<void>{};
}

StoreTask<void> SqliteStore::delete_app_state_version(std::string name) {
    AttemptStep<std::uint64_t> step = [name = std::move(name), id = device_id_](Connection& db) {
        return records::execute(db, delete_version_sql, name, id);
    };
    auto write = with_write_retry<std::uint64_t>("delete_app_state_version", std::move(step));
    auto done = co_await std::move(write);
    if (!done) co_return std::unexpected(done.error());
    co_return StoreResult<void>{};
}

// ---- Value MACs

StoreTask<void> SqliteStore::put_app_state_mutation_macs(std::string name, std::uint64_t version,
                                                         std::vector<AppStateMutationMac> macs) {
    if (macs.empty()) co_return StoreResult<void>{};
    AttemptStep<void> step = [name = std::move(name), version, macs = std::move(macs),
                              id = device_id_](Connection& db) {
        return records::in_transaction(db, [&] { return upsert_macs(db, name, version, macs, id); });
    };
    auto write = with_write_retry<void>("put_app_state_mutation_macs", std::move(step));
    auto done = co_await std::move(write);
    co_return done;
}

StoreTask<std::optional<Blob>> SqliteStore::get_app_state_mutation_mac(std::string name,
                                                                       Blob index_mac) {
    Step<std::optional<Blob>> step =
        [name = std::move(name), index_mac = std::move(index_mac),
         id = device_id_](Connection& db) -> StoreResult<std::optional<Blob>> {
        auto row = records::select_blob(db, get_mac_sql, name, index_mac, id, std::int64_t{1});
        if (!row) return std::unexpected(database_error(row.error()));
        return std::move(*row);
    };
    auto read = with_transaction<std::optional<Blob>>(std::move(step));
    auto row = co_await std::move(read);
    co_return row;
}

StoreTask<ValueMacMap> SqliteStore::get_app_state_mutation_macs_batch(
    std::string name, std::vector<IndexMac> index_macs) {
    if (index_macs.empty()) co_return ValueMacMap{};
    Step<ValueMacMap> step = [name = std::move(name), index_macs = std::move(index_macs),
                              id = device_id_](Connection& db) -> StoreResult<ValueMacMap> {
        ValueMacMap found;
        found.reserve(index_macs.size());
        auto read = records::for_chunks(
            std::span<const IndexMac>(index_macs), records::mac_chunk,
            [&](std::span<const IndexMac> chunk) -> Attempt<void> {
                auto made = records::ChunkStatement::make(
                    db,
                    records::chunk_sql(
                        "SELECT `index_mac`, `value_mac` FROM `app_state_mutation_macs` WHERE "
                        "(((`app_state_mutation_macs`.`name` = ?) AND (`index_mac` IN (",
                        records::placeholders(chunk.size()),
                        "))) AND (`app_state_mutation_macs`.`device_id` = ?))"),
                    chunk.size() == records::mac_chunk);
                if (!made) return std::unexpected(made.error());
                auto& statement = *made;
                int index = 0;
                MIVO_RECORD_TRY(statement->bind(++index, name));
                for (const auto& mac : chunk)
                    MIVO_RECORD_TRY(statement->bind(++index, std::span<const std::uint8_t>(mac)));
                MIVO_RECORD_TRY(statement->bind(++index, id));
                for (;;) {
                    auto ready = statement->step();
                    if (!ready) return std::unexpected(ready.error());
                    if (!*ready) return {};
                    const auto stored = statement->blob(0);
                    if (stored.size() != IndexMac{}.size()) continue;
                    auto value = statement->read_blob(1);
                    if (!value) return std::unexpected(value.error());
                    IndexMac key{};
                    std::copy(stored.begin(), stored.end(), key.begin());
                    found.insert_or_assign(key, std::move(*value));
                }
            });
        if (!read) return std::unexpected(database_error(read.error()));
        return found;
    };
    auto read = with_transaction<ValueMacMap>(std::move(step));
    auto found = co_await std::move(read);
    co_return found;
}

StoreTask<void> SqliteStore::delete_app_state_mutation_macs(std::string name,
                                                            std::vector<Blob> index_macs) {
    if (index_macs.empty()) co_return StoreResult<void>{};
    AttemptStep<void> step = [name = std::move(name), index_macs = std::move(index_macs),
                              id = device_id_](Connection& db) {
        return records::in_transaction(db, [&] { return delete_macs(db, name, index_macs, id); });
    };
    auto write = with_write_retry<void>("delete_app_state_mutation_macs", std::move(step));
    auto done = co_await std::move(write);
    co_return done;
}

StoreTask<void> SqliteStore::commit_app_state_patch(std::string name, HashState state,
                                                    std::vector<Blob> removed,
                                                    std::vector<AppStateMutationMac> added) {
    auto blob = corvana_core::encode_hash_state(state);
    if (!blob) co_return std::unexpected(serialization_error(blob.error()));
    AttemptStep<void> step = [name = std::move(name), blob = std::move(*blob),
                              version = state.version, removed = std::move(removed),
                              added = std::move(added), id = device_id_](Connection& db) {
        // The state first, then the removals before the additions: an index MAC in both lists
        // ends up stored with its new value.
        return records::in_transaction(db, [&]() -> Attempt<void> {
            MIVO_RECORD_TRY(upsert_version(db, name, blob, id));
            MIVO_RECORD_TRY(delete_macs(db, name, removed, id));
            return upsert_macs(db, name, version, added, id);
        });
    };
    auto write = with_write_retry<void>("commit_app_state_patch", std::move(step));
    auto done = co_await std::move(write);
    co_return done;
}

StoreTask<void> SqliteStore::clear_mutation_macs(std::string name) {
    AttemptStep<std::uint64_t> step = [name = std::move(name), id = device_id_](Connection& db) {
        return records::execute(db, clear_macs_sql, name, id);
    };
    auto write = with_write_retry<std::uint64_t>("clear_mutation_macs", std::move(step));
    auto done = co_await std::move(write);
    if (!done) co_return std::unexpected(done.error());
    co_return StoreResult<void>{};
}

}  // namespace corvana_sqlite_storage
