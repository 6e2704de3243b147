// The Signal records of the SQLite store: remote identities, sessions, one-time and signed
// pre-keys and sender keys, each kept as the bytes the Signal layer gives and confined to the
// store's device id.

#include <fmt/format.h>

#include "record_sql.hpp"
#include "corvana_sqlite_storage/sqlite_store.hpp"
#include "frame.hpp"

namespace corvana_sqlite_storage {

namespace {

using records::database_error;
using corvana_core::IdentityKeyBytes;
using corvana_sqlite::Connection;
using corvana_sqlite::SqlError;
using RecordBytes = corvana_core::RecordBytes;
using AddressList = std::vector<std::string>;

template <class T>
using Attempt = std::expected<T, SqlError>;

// ---- Identities

constexpr std::string_view upsert_identity_sql =
    R"(INSERT INTO "identities" ("address", "key", "device_id") VALUES (?, ?, ?) )"
    R"(ON CONFLICT ("address", "device_id") DO UPDATE SET "key" = excluded."key")";
constexpr std::string_view load_identity_sql =
    "SELECT `key` FROM `identities` WHERE (`address` = ?) AND (`device_id` = ?) LIMIT ?";
constexpr std::string_view delete_identity_sql =
    "DELETE FROM `identities` WHERE (`address` = ?) AND (`device_id` = ?)";

Attempt<std::uint64_t> upsert_identity(Connection& db, const std::string& address,
                                       const IdentityKeyBytes& key, std::int32_t device_id) {
    return records::execute(db, upsert_identity_sql, address, std::span<const std::uint8_t>(key),
                          device_id);
}

// ---- Sessions

constexpr std::string_view upsert_session_sql =
    R"(INSERT INTO "sessions" ("address", "record", "device_id") VALUES (?, ?, ?) )"
    R"(ON CONFLICT ("address", "device_id") DO UPDATE SET "record" = excluded."record")";
constexpr std::string_view get_session_sql =
    "SELECT `record` FROM `sessions` WHERE (`address` = ?) AND (`device_id` = ?) LIMIT ?";
constexpr std::string_view has_session_sql =
    "SELECT EXISTS (SELECT `address`, `record`, `device_id` FROM `sessions` WHERE (`address` = ?) "
    "AND "
    "(`device_id` = ?))";
constexpr std::string_view delete_session_sql =
    "DELETE FROM `sessions` WHERE (`address` = ?) AND (`device_id` = ?)";
constexpr std::string_view user_session_sql =
    "SELECT EXISTS (SELECT `address`, `record`, `device_id` FROM `sessions` WHERE (`device_id` = "
    "?) AND "
    "((`address` LIKE ?) OR (`address` LIKE ?)))";
constexpr std::string_view user_identity_sql =
    "SELECT EXISTS (SELECT `address`, `key`, `device_id` FROM `identities` WHERE (`device_id` = ?) "
    "AND "
    "((`address` LIKE ?) OR (`address` LIKE ?)))";

// ---- Pre-keys

constexpr std::string_view upsert_prekey_sql =
    "INSERT INTO `prekeys` (`id`, `key`, `uploaded`, `device_id`) VALUES (?, ?, ?, ?) ON CONFLICT "
    "(`id`, "
    "`device_id`) DO UPDATE SET `key` = ?, `uploaded` = ?";
constexpr std::string_view load_prekey_sql =
    "SELECT `key` FROM `prekeys` WHERE (`id` = ?) AND (`device_id` = ?) LIMIT ?";
constexpr std::string_view delete_prekey_sql =
    "DELETE FROM `prekeys` WHERE (`id` = ?) AND (`device_id` = ?)";
// Ids are kept as the signed 32-bit value of their bits; the maximum is taken over the unsigned
// ids, so an id of 2^31 or more is the highest and the next id never meets a stored one.
constexpr std::string_view max_prekey_id_sql =
    "SELECT max(`id` & 4294967295) FROM `prekeys` WHERE (`device_id` = ?) LIMIT ?";

// The id's bits as the signed 32-bit value the column holds, and back.
std::int32_t stored_id(std::uint32_t id) {
    return static_cast<std::int32_t>(id);
}
std::uint32_t id_of(std::int64_t stored) {
    return static_cast<std::uint32_t>(stored);
}

Attempt<std::uint64_t> upsert_prekey(Connection& db, std::uint32_t id, const RecordBytes& record,
                                     bool uploaded, std::int32_t device_id) {
    return records::execute(db, upsert_prekey_sql, stored_id(id), record, uploaded, device_id, record,
                          uploaded);
}

// ---- Signed pre-keys

constexpr std::string_view upsert_signed_prekey_sql =
    "INSERT INTO `signed_prekeys` (`id`, `record`, `device_id`) VALUES (?, ?, ?) ON CONFLICT "
    "(`id`, `device_id`) "
    "DO UPDATE SET `record` = ?";
constexpr std::string_view load_signed_prekey_sql =
    "SELECT `record` FROM `signed_prekeys` WHERE (`id` = ?) AND (`device_id` = ?) LIMIT ?";
constexpr std::string_view load_signed_prekeys_sql =
    "SELECT `id`, `record` FROM `signed_prekeys` WHERE (`device_id` = ?)";
constexpr std::string_view delete_signed_prekey_sql =
    "DELETE FROM `signed_prekeys` WHERE (`id` = ?) AND (`device_id` = ?)";

// ---- Sender keys

constexpr std::string_view upsert_sender_key_sql =
    "INSERT INTO `sender_keys` (`address`, `record`, `device_id`) VALUES (?, ?, ?) ON CONFLICT "
    "(`address`, "
    "`device_id`) DO UPDATE SET `record` = excluded.`record`";
constexpr std::string_view get_sender_key_sql =
    "SELECT `record` FROM `sender_keys` WHERE (`address` = ?) AND (`device_id` = ?) LIMIT ?";
constexpr std::string_view delete_sender_key_sql =
    "DELETE FROM `sender_keys` WHERE (`address` = ?) AND (`device_id` = ?)";

// One DELETE per chunk of keys, device id first, all in one transaction; `head` is the text up to
// the IN list: "DELETE FROM `t` WHERE (`device_id` = ?) AND (`column` IN (".
template <class Key>
Attempt<void> delete_in_chunks(Connection& db, std::string_view head, const std::vector<Key>& keys,
                               std::int32_t device_id) {
    return records::in_transaction(db, [&]() -> Attempt<void> {
        return records::for_chunks(
            std::span<const Key>(keys), records::id_chunk,
            [&](std::span<const Key> chunk) -> Attempt<void> {
                auto made = records::ChunkStatement::make(
                    db, records::chunk_sql(head, records::placeholders(chunk.size()), "))"),
                    chunk.size() == records::id_chunk);
                if (!made) return std::unexpected(made.error());
                auto& statement = *made;
                MIVO_RECORD_TRY(statement->bind(1, device_id));
                for (std::size_t i = 0; i < chunk.size(); ++i) {
                    if constexpr (std::is_same_v<Key, std::uint32_t>) {
                        MIVO_RECORD_TRY(statement->bind(static_cast<int>(i) + 2, stored_id(chunk[i])));
                    } else {
                        MIVO_RECORD_TRY(statement->bind(static_cast<int>(i) + 2, chunk[i]));
                    }
                }
                return statement->run();
            });
    });
}

// A single-row read step of the read frame: the first column of the row, or none.
template <class... Values>
StoreResult<std::optional<RecordBytes>> read_blob(Connection& db, std::string_view sql,
                                                  const Values&... values) {
    auto row = records::select_blob(db, sql, values...);
    if (!row) return std::unexpected(database_error(row.error()));
    return std::move(*row);
}

// A single-statement step of the single-run write frame.
template <class... Values>
StoreResult<void> write_once(Connection& db, std::string_view sql, const Values&... values) {
    auto done = records::execute(db, sql, values...);
    if (!done) return std::unexpected(database_error(done.error()));
    return {};
}

}  // namespace

// ---- Identities

StoreTask<void> SqliteStore::put_identity(std::string address, IdentityKeyBytes key) {
    AttemptStep<std::uint64_t> step = [address = std::move(address), key,
                                       id = device_id_](Connection& db) {
        return upsert_identity(db, address, key, id);
    };
    auto write = with_write_retry<std::uint64_t>("identity_write", std::move(step));
    auto done = co_await std::move(write);
    if (!done) co_return std::unexpected(done.error());
    co_return StoreResult<void>{};
}

StoreTask<void> SqliteStore::put_identities_batch(
    std::vector<std::pair<std::string, IdentityKeyBytes>> identities) {
    if (identities.empty()) co_return StoreResult<void>{};
    AttemptStep<void> step = [identities = std::move(identities), id = device_id_](Connection& db) {
        return records::in_transaction(db, [&]() -> Attempt<void> {
            for (const auto& [address, key] : identities)
                MIVO_RECORD_TRY(upsert_identity(db, address, key, id));
            return {};
        });
    };
    auto write = with_write_retry<void>("put_identities_batch", std::move(step));
    auto done = co_await std::move(write);
    co_return done;
}

StoreTask<std::optional<IdentityKeyBytes>> SqliteStore::load_identity(std::string address) {
    Step<std::optional<RecordBytes>> step = [address, id = device_id_](Connection& db) {
        return read_blob(db, load_identity_sql, address, id, std::int64_t{1});
    };
    auto read = with_transaction<std::optional<RecordBytes>>(std::move(step));
    auto row = co_await std::move(read);
    if (!row) co_return std::unexpected(row.error());
    if (!*row) co_return std::optional<IdentityKeyBytes>();
    // A key of another length is never shortened or padded into one.
    if ((*row)->size() != IdentityKeyBytes{}.size()) {
        co_return std::unexpected(StoreError{StoreError::Validation{
            fmt::format("identity key for '{}' has invalid length {} (expected 32)", address,
                        (*row)->size())}});
    }
    IdentityKeyBytes key{};
    std::copy((*row)->begin(), (*row)->end(), key.begin());
    co_return std::optional<IdentityKeyBytes>(key);
}

StoreTask<void> SqliteStore::delete_identity(std::string address) {
    Step<void> step = [address = std::move(address), id = device_id_](Connection& db) {
        return write_once(db, delete_identity_sql, address, id);
    };
    auto write = with_write(std::move(step));
    auto done = co_await std::move(write);
    co_return done;
}

StoreTask<void> SqliteStore::delete_identities_batch(std::vector<std::string> addresses) {
    if (addresses.empty()) co_return StoreResult<void>{};
    AttemptStep<void> step = [addresses = std::move(addresses), id = device_id_](Connection& db) {
        return delete_in_chunks(
            db, "DELETE FROM `identities` WHERE (`device_id` = ?) AND (`address` IN (", addresses,
            id);
    };
    auto write = with_write_retry<void>("delete_identities_batch", std::move(step));
    auto done = co_await std::move(write);
    co_return done;
}

// ---- Sessions

StoreTask<std::optional<RecordBytes>> SqliteStore::get_session(std::string address) {
    Step<std::optional<RecordBytes>> step = [address = std::move(address),
                                             id = device_id_](Connection& db) {
        return read_blob(db, get_session_sql, address, id, std::int64_t{1});
    };
    auto read = with_transaction<std::optional<RecordBytes>>(std::move(step));
    auto row = co_await std::move(read);
    co_return row;
}

StoreTask<void> SqliteStore::put_session(std::string address, RecordBytes record) {
    AttemptStep<std::uint64_t> step = [address = std::move(address), record = std::move(record),
                                       id = device_id_](Connection& db) {
        return records::execute(db, upsert_session_sql, address, record, id);
    };
    auto write = with_write_retry<std::uint64_t>("session_write", std::move(step));
    auto done = co_await std::move(write);
    if (!done) co_return std::unexpected(done.error());
    co_return StoreResult<void>{};
}

StoreTask<void> SqliteStore::put_sessions_batch(
    std::vector<std::pair<std::string, RecordBytes>> sessions) {
    if (sessions.empty()) co_return StoreResult<void>{};
    AttemptStep<void> step = [sessions = std::move(sessions), id = device_id_](Connection& db) {
        return records::in_transaction(db, [&]() -> Attempt<void> {
            for (const auto& [address, record] : sessions)
                MIVO_RECORD_TRY(records::execute(db, upsert_session_sql, address, record, id));
            return {};
        });
    };
    auto write = with_write_retry<void>("put_sessions_batch", std::move(step));
    auto done = co_await std::move(write);
    co_return done;
}

StoreTask<std::vector<std::pair<std::string, RecordBytes>>> SqliteStore::get_sessions_batch(
    AddressList addresses) {
    using Found = std::vector<std::pair<std::string, RecordBytes>>;
    if (addresses.empty()) co_return Found{};
    Step<Found> step = [addresses = std::move(addresses),
                        id = device_id_](Connection& db) -> StoreResult<Found> {
        Found found;
        found.reserve(addresses.size());
        auto read = records::for_chunks(
            std::span<const std::string>(addresses), records::id_chunk,
            [&](std::span<const std::string> chunk) -> Attempt<void> {
                auto made = records::ChunkStatement::make(
                    db,
                    records::chunk_sql(
                        "SELECT `address`, `record` FROM `sessions` WHERE (`address` IN (",
                        records::placeholders(chunk.size()), ")) AND (`device_id` = ?)"),
                    chunk.size() == records::id_chunk);
                if (!made) return std::unexpected(made.error());
                auto& statement = *made;
                int index = 0;
                for (const auto& address : chunk) MIVO_RECORD_TRY(statement->bind(++index, address));
                MIVO_RECORD_TRY(statement->bind(++index, id));
                for (;;) {
                    auto ready = statement->step();
                    if (!ready) return std::unexpected(ready.error());
                    if (!*ready) return {};
                    auto address = statement->read_text(0);
                    if (!address) return std::unexpected(address.error());
                    auto record = statement->read_blob(1);
                    if (!record) return std::unexpected(record.error());
                    found.emplace_back(std::move(*address), std::move(*record));
                }
            });
        if (!read) return std::unexpected(database_error(read.error()));
        return found;
    };
    auto read = with_transaction<Found>(std::move(step));
    auto found = co_await std::move(read);
    co_return found;
}

StoreTask<void> SqliteStore::delete_session(std::string address) {
    Step<void> step = [address = std::move(address), id = device_id_](Connection& db) {
        return write_once(db, delete_session_sql, address, id);
    };
    auto write = with_write(std::move(step));
    auto done = co_await std::move(write);
    co_return done;
}

StoreTask<void> SqliteStore::delete_sessions_batch(AddressList addresses) {
    if (addresses.empty()) co_return StoreResult<void>{};
    AttemptStep<void> step = [addresses = std::move(addresses), id = device_id_](Connection& db) {
        return delete_in_chunks(
            db, "DELETE FROM `sessions` WHERE (`device_id` = ?) AND (`address` IN (", addresses,
            id);
    };
    auto write = with_write_retry<void>("delete_sessions_batch", std::move(step));
    auto done = co_await std::move(write);
    co_return done;
}

StoreTask<bool> SqliteStore::has_session(std::string address) {
    Step<bool> step = [address = std::move(address),
                       id = device_id_](Connection& db) -> StoreResult<bool> {
        auto exists = records::select_exists(db, has_session_sql, address, id);
        if (!exists) return std::unexpected(database_error(exists.error()));
        return *exists;
    };
    auto read = with_transaction<bool>(std::move(step));
    auto exists = co_await std::move(read);
    co_return exists;
}

StoreTask<bool> SqliteStore::has_signal_state_for_user(std::string user) {
    // The character after the user text must be "@" (its primary device) or ":" (another one),
    // so a longer user that starts with the same digits never matches.
    auto step = records::self_checkout<bool>(
        pool_, [primary = user + "@%", other = user + ":%", id = device_id_](Connection& db) -> StoreResult<bool> {
            auto sessions = records::select_exists(db, user_session_sql, id, primary, other);
            if (!sessions) return std::unexpected(database_error(sessions.error()));
            if (*sessions) return true;
            auto identities = records::select_exists(db, user_identity_sql, id, primary, other);
            if (!identities) return std::unexpected(database_error(identities.error()));
            return *identities;
        });
    auto read = with_read<bool>(std::move(step));
    auto found = co_await std::move(read);
    co_return found;
}

// ---- One-time pre-keys

StoreTask<void> SqliteStore::store_prekey(std::uint32_t prekey_id, RecordBytes record,
                                          bool uploaded) {
    AttemptStep<std::uint64_t> step = [prekey_id, record = std::move(record), uploaded,
                                       id = device_id_](Connection& db) {
        return upsert_prekey(db, prekey_id, record, uploaded, id);
    };
    auto write = with_write_retry<std::uint64_t>("store_prekey", std::move(step));
    auto done = co_await std::move(write);
    if (!done) co_return std::unexpected(done.error());
    co_return StoreResult<void>{};
}

StoreTask<void> SqliteStore::store_prekeys_batch(
    std::vector<std::pair<std::uint32_t, RecordBytes>> prekeys, bool uploaded) {
    if (prekeys.empty()) co_return StoreResult<void>{};
    AttemptStep<void> step = [prekeys = std::move(prekeys), uploaded,
                              id = device_id_](Connection& db) {
        return records::in_transaction(db, [&]() -> Attempt<void> {
            for (const auto& [prekey_id, record] : prekeys)
                MIVO_RECORD_TRY(upsert_prekey(db, prekey_id, record, uploaded, id));
            return {};
        });
    };
    auto write = with_write_retry<void>("store_prekeys_batch", std::move(step));
    auto done = co_await std::move(write);
    co_return done;
}

StoreTask<std::optional<RecordBytes>> SqliteStore::load_prekey(std::uint32_t prekey_id) {
    Step<std::optional<RecordBytes>> step = [prekey_id, id = device_id_](Connection& db) {
        return read_blob(db, load_prekey_sql, stored_id(prekey_id), id, std::int64_t{1});
    };
    auto read = with_transaction<std::optional<RecordBytes>>(std::move(step));
    auto row = co_await std::move(read);
    co_return row;
}

StoreTask<std::vector<std::pair<std::uint32_t, RecordBytes>>> SqliteStore::load_prekeys_batch(
    std::vector<std::uint32_t> ids) {
    using Found = std::vector<std::pair<std::uint32_t, RecordBytes>>;
    if (ids.empty()) co_return Found{};
    Step<Found> step = [ids = std::move(ids),
                        id = device_id_](Connection& db) -> StoreResult<Found> {
        Found found;
        found.reserve(ids.size());
        auto read = records::for_chunks(
            std::span<const std::uint32_t>(ids), records::id_chunk,
            [&](std::span<const std::uint32_t> chunk) -> Attempt<void> {
                auto made = records::ChunkStatement::make(
                    db,
                    records::chunk_sql("SELECT `id`, `key` FROM `prekeys` WHERE (`id` IN (",
                                     records::placeholders(chunk.size()), ")) AND (`device_id` = ?)"),
                    chunk.size() == records::id_chunk);
                if (!made) return std::unexpected(made.error());
                auto& statement = *made;
                int index = 0;
                for (const auto prekey_id : chunk)
                    MIVO_RECORD_TRY(statement->bind(++index, stored_id(prekey_id)));
                MIVO_RECORD_TRY(statement->bind(++index, id));
                for (;;) {
                    auto ready = statement->step();
                    if (!ready) return std::unexpected(ready.error());
                    if (!*ready) return {};
                    auto stored = statement->read_int64(0);
                    if (!stored) return std::unexpected(stored.error());
                    auto record = statement->read_blob(1);
                    if (!record) return std::unexpected(record.error());
                    found.emplace_back(id_of(*stored), std::move(*record));
                }
            });
        if (!read) return std::unexpected(database_error(read.error()));
        return found;
    };
    auto read = with_transaction<Found>(std::move(step));
    auto found = co_await std::move(read);
    co_return found;
}

StoreTask<void> SqliteStore::mark_prekeys_uploaded(std::vector<std::uint32_t> ids) {
    if (ids.empty()) co_return StoreResult<void>{};
    AttemptStep<void> step = [ids = std::move(ids), id = device_id_](Connection& db) {
        return records::in_transaction(db, [&]() -> Attempt<void> {
            return records::for_chunks(
                std::span<const std::uint32_t>(ids), records::id_chunk,
                [&](std::span<const std::uint32_t> chunk) -> Attempt<void> {
                    auto made = records::ChunkStatement::make(
                        db,
                        records::chunk_sql("UPDATE `prekeys` SET `uploaded` = ? WHERE (`id` IN (",
                                         records::placeholders(chunk.size()),
                                         ")) AND (`device_id` = ?)"),
                        chunk.size() == records::id_chunk);
                    if (!made) return std::unexpected(made.error());
                    auto& statement = *made;
                    int index = 0;
                    MIVO_RECORD_TRY(statement->bind(++index, true));
                    for (const auto prekey_id : chunk)
                        MIVO_RECORD_TRY(statement->bind(++index, stored_id(prekey_id)));
                    MIVO_RECORD_TRY(statement->bind(++index, id));
                    return statement->run();
                });
        });
    };
    auto write = with_write_retry<void>("mark_prekeys_uploaded", std::move(step));
    auto done = co_await std::move(write);
    co_return done;
}

StoreTask<void> SqliteStore::remove_prekey(std::uint32_t prekey_id) {
    AttemptStep<std::uint64_t> step = [prekey_id, id = device_id_](Connection& db) {
        return records::execute(db, delete_prekey_sql, stored_id(prekey_id), id);
    };
    auto write = with_write_retry<std::uint64_t>("remove_prekey", std::move(step));
    auto done = co_await std::move(write);
    if (!done) co_return std::unexpected(done.error());
    co_return StoreResult<void>{};
}

StoreTask<void> SqliteStore::remove_prekeys_batch(std::vector<std::uint32_t> ids) {
    if (ids.empty()) co_return StoreResult<void>{};
    AttemptStep<void> step = [ids = std::move(ids), id = device_id_](Connection& db) {
        return delete_in_chunks(db, "DELETE FROM `prekeys` WHERE (`device_id` = ?) AND (`id` IN (",
                                ids, id);
    };
    auto write = with_write_retry<void>("remove_prekeys_batch", std::move(step));
    auto done = co_await std::move(write);
    co_return done;
}

StoreTask<std::uint32_t> SqliteStore::get_prekey_id_bounds() {
    Step<std::uint32_t> step = [id = device_id_](Connection& db) -> StoreResult<std::uint32_t> {
        auto statement = db.cached(max_prekey_id_sql);
        if (!statement) return std::unexpected(database_error(statement.error()));
        if (auto bound = records::bind_all(**statement, id, std::int64_t{1}); !bound)
            return std::unexpected(database_error(bound.error()));
        auto ready = (*statement)->step();
        if (!ready) return std::unexpected(database_error(ready.error()));
        if (!*ready || (*statement)->is_null(0)) return 0u;
        return id_of((*statement)->int64(0));
    };
    auto read = with_transaction<std::uint32_t>(std::move(step));
    auto highest = co_await std::move(read);
    co_return highest;
}

// ---- Signed pre-keys

StoreTask<void> SqliteStore::store_signed_prekey(std::uint32_t prekey_id, RecordBytes record) {
    AttemptStep<std::uint64_t> step = [prekey_id, record = std::move(record),
                                       id = device_id_](Connection& db) {
        return records::execute(db, upsert_signed_prekey_sql, stored_id(prekey_id), record, id,
                              record);
    };
    auto write = with_write_retry<std::uint64_t>("store_signed_prekey", std::move(step));
    auto done = co_await std::move(write);
    if (!done) co_return std::unexpected(done.error());
    co_return StoreResult<void>{};
}

StoreTask<std::optional<RecordBytes>> SqliteStore::load_signed_prekey(std::uint32_t prekey_id) {
    Step<std::optional<RecordBytes>> step = [prekey_id, id = device_id_](Connection& db) {
        return read_blob(db, load_signed_prekey_sql, stored_id(prekey_id), id, std::int64_t{1});
    };
    auto read = with_transaction<std::optional<RecordBytes>>(std::move(step));
    auto row = co_await std::move(read);
    co_return row;
}

StoreTask<std::vector<std::pair<std::uint32_t, RecordBytes>>> SqliteStore::load_signed_prekeys() {
    using Found = std::vector<std::pair<std::uint32_t, RecordBytes>>;
    Step<Found> step = [id = device_id_](Connection& db) -> StoreResult<Found> {
        auto statement = db.cached(load_signed_prekeys_sql);
        if (!statement) return std::unexpected(database_error(statement.error()));
        if (auto bound = (*statement)->bind(1, id); !bound)
            return std::unexpected(database_error(bound.error()));
        Found found;
        for (;;) {
            auto ready = (*statement)->step();
            if (!ready) return std::unexpected(database_error(ready.error()));
            if (!*ready) return found;
            auto stored = (*statement)->read_int64(0);
            if (!stored) return std::unexpected(database_error(stored.error()));
            auto record = (*statement)->read_blob(1);
            if (!record) return std::unexpected(database_error(record.error()));
            found.emplace_back(id_of(*stored), std::move(*record));
        }
    };
    auto read = with_transaction<Found>(std::move(step));
    auto found = co_await std::move(read);
    co_return found;
}

StoreTask<void> SqliteStore::remove_signed_prekey(std::uint32_t prekey_id) {
    AttemptStep<std::uint64_t> step = [prekey_id, id = device_id_](Connection& db) {
        return records::execute(db, delete_signed_prekey_sql, stored_id(prekey_id), id);
    };
    auto write = with_write_retry<std::uint64_t>("remove_signed_prekey", std::move(step));
    auto done = co_await std::move(write);
    if (!done) co_return std::unexpected(done.error());
    co_return StoreResult<void>{};
}

// ---- Sender keys

StoreTask<void> SqliteStore::put_sender_key(std::string name, RecordBytes record) {
    Step<void> step = [name = std::move(name), record = std::move(record),
                       id = device_id_](Connection& db) {
        return write_once(db, upsert_sender_key_sql, name, record, id);
    };
    auto write = with_write(std::move(step));
    auto done = co_await std::move(write);
    co_return done;
}

StoreTask<void> SqliteStore::put_sender_keys_batch(
    std::vector<std::pair<std::string, RecordBytes>> sender_keys) {
    if (sender_keys.empty()) co_return StoreResult<void>{};
    AttemptStep<void> step = [sender_keys = std::move(sender_keys),
                              id = device_id_](Connection& db) {
        return records::in_transaction(db, [&]() -> Attempt<void> {
            for (const auto& [name, record] : sender_keys)
                MIVO_RECORD_TRY(records::execute(db, upsert_sender_key_sql, name, record, id));
            return {};
        });
    };
    auto write = with_write_retry<void>("put_sender_keys_batch", std::move(step));
    auto done = co_await std::move(write);
    co_return done;
}

StoreTask<std::optional<RecordBytes>> SqliteStore::get_sender_key(std::string name) {
    Step<std::optional<RecordBytes>> step = [name = std::move(name),
                                             id = device_id_](Connection& db) {
        return read_blob(db, get_sender_key_sql, name, id, std::int64_t{1});
    };
    auto read = with_transaction<std::optional<RecordBytes>>(std::move(step));
    auto row = co_await std::move(read);
    co_return row;
}

StoreTask<void> SqliteStore::delete_sender_key(std::string name) {
    Step<void> step = [name = std::move(name), id = device_id_](Connection& db) {
        return write_once(db, delete_sender_key_sql, name, id);
    };
    auto write = with_write(std::move(step));
    auto done = co_await std::move(write);
    co_return done;
}

StoreTask<void> SqliteStore::delete_sender_keys_batch(std::vector<std::string> names) {
    if (names.empty()) co_return StoreResult<void>{};
    AttemptStep<void> step = [names = std::move(names), id = device_id_](Connection& db) {
        return delete_in_chunks(
            db, "DELETE FROM `sender_keys` WHERE (`device_id` = ?) AND (`address` IN (", names, id);
    };
    auto write = with_write_retry<void>("delete_sender_keys_batch", std::move(step));
    auto done = co_await std::move(write);
    co_return done;
}

}  // namespace corvana_sqlite_storage
