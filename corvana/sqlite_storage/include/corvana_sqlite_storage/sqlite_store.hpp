#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_core/errors/store.hpp"
#include "corvana_core/store/backend.hpp"
#include "corvana_runtime/runtime.hpp"
#include "corvana_runtime/semaphore.hpp"
#include "corvana_sqlite/key.hpp"
#include "corvana_sqlite_storage/connection_options.hpp"
#include "corvana_sqlite_storage/connection_pool.hpp"
#include "corvana_sqlite_storage/protocol_records.hpp"

namespace corvana_sqlite_storage {

using corvana_core::StoreError;
using corvana_core::StoreResult;
using corvana_core::StoreTask;

inline constexpr std::string_view log_target = "corvana_sqlite_storage::sqlite_store";

// A durability hook of the embedding code, awaited after every committed write.
class CommitBarrier {
public:
    virtual ~CommitBarrier() = default;
    virtual StoreTask<void> wait() = 0;
};

// The barrier failed after the write committed: the row is stored, but not known to be durable.
// Carries the value the write returned (a taken row, a new id, a count) when it had one.
struct CommitBarrierError {
    StoreError error;
    bool committed = true;
    std::optional<std::int64_t> value;
    std::optional<std::vector<std::uint8_t>> bytes;

    std::string to_string() const { return "post-commit durability barrier failed"; }
    std::string debug_string() const;
    std::optional<corvana_runtime::ErrorRef> source() const { return corvana_runtime::ErrorRef(error); }
    friend bool operator==(const CommitBarrierError&, const CommitBarrierError&) = default;
};

// A store job that ended by an exception instead of a result: the connection it held is closed
// and its permit released.
struct JobFailure {
    std::string what;
    std::string to_string() const { return "store job failed: " + what; }
    friend bool operator==(const JobFailure&, const JobFailure&) = default;
};

// A permit could not be had: the semaphore was closed.
struct PermitError {
    std::string to_string() const { return "semaphore closed"; }
    friend bool operator==(const PermitError&, const PermitError&) = default;
};

// How a store is opened; the defaults are the program's.
struct StoreSettings {
    std::int32_t device_id = 1;
    std::size_t pool_size = 1;
    std::size_t read_pool_size = 1;
    std::chrono::milliseconds connection_wait{30000};
    ConnectionOptions options;
    // Asks a new, empty file for incremental auto-vacuum.
    bool incremental_auto_vacuum = false;
    // What `maintenance` gives back to the file system.
    bool incremental_vacuum = false;
    std::uint32_t incremental_vacuum_pages = 0;
    // Reads on a main pool of more than one connection, with no read pool, run in a transaction.
    bool read_in_transaction = false;
    std::shared_ptr<CommitBarrier> commit_barrier;
};

// The protocol store of one linked account on an SQLCipher file: the main pool of one writer,
// a read-only pool beside it under WAL, and the call frame that runs every operation's SQL on the
// runtime's blocking pool. Every row it reads or writes is the account's, by its device id.
class SqliteStore final : public corvana_core::SignalRecordStore,
                          public corvana_core::AppStateStore,
                          public corvana_core::DeviceRecordStore,
                          public SqliteProtocolRecords,
                          public std::enable_shared_from_this<SqliteStore> {
public:
    // Opens (or creates) the file at `path` under `key`, converting a plain file to an encrypted
    // one first, and applies the pending migrations. A wrong key, a foreign or truncated file fail
    // with the store's error and change nothing.
    static corvana_runtime::Task<StoreResult<std::shared_ptr<SqliteStore>>> open(
        corvana_runtime::Runtime& runtime, std::string path, corvana_sqlite::Key key,
        StoreSettings settings = {});

    using Bytes = std::vector<std::uint8_t>;
    using IdentityKey = corvana_core::IdentityKeyBytes;

    // SignalRecordStore
    StoreTask<void> put_identity(std::string address, IdentityKey key) override;
    StoreTask<void> put_identities_batch(std::vector<std::pair<std::string, IdentityKey>> identities) override;
    StoreTask<std::optional<IdentityKey>> load_identity(std::string address) override;
    StoreTask<void> delete_identity(std::string address) override;
    StoreTask<void> delete_identities_batch(std::vector<std::string> addresses) override;
    StoreTask<std::optional<Bytes>> get_session(std::string address) override;
    StoreTask<void> put_session(std::string address, Bytes record) override;
    StoreTask<void> put_sessions_batch(std::vector<std::pair<std::string, Bytes>> sessions) override;
    StoreTask<std::vector<std::pair<std::string, Bytes>>> get_sessions_batch(
        std::vector<std::string> addresses) override;
    StoreTask<void> delete_session(std::string address) override;
    StoreTask<void> delete_sessions_batch(std::vector<std::string> addresses) override;
    StoreTask<bool> has_session(std::string address) override;
    StoreTask<bool> has_signal_state_for_user(std::string user) override;
    StoreTask<void> store_prekey(std::uint32_t id, Bytes record, bool uploaded) override;
    StoreTask<void> store_prekeys_batch(std::vector<std::pair<std::uint32_t, Bytes>> prekeys,
                                        bool uploaded) override;
    StoreTask<std::optional<Bytes>> load_prekey(std::uint32_t id) override;
    StoreTask<std::vector<std::pair<std::uint32_t, Bytes>>> load_prekeys_batch(
        std::vector<std::uint32_t> ids) override;
    StoreTask<void> mark_prekeys_uploaded(std::vector<std::uint32_t> ids) override;
    StoreTask<void> remove_prekey(std::uint32_t id) override;
    StoreTask<void> remove_prekeys_batch(std::vector<std::uint32_t> ids) override;
    // The highest stored id as an unsigned number, 0 when none is stored.
    StoreTask<std::uint32_t> get_prekey_id_bounds() override;
    StoreTask<void> store_signed_prekey(std::uint32_t id, Bytes record) override;
    StoreTask<std::optional<Bytes>> load_signed_prekey(std::uint32_t id) override;
    StoreTask<std::vector<std::pair<std::uint32_t, Bytes>>> load_signed_prekeys() override;
    StoreTask<void> remove_signed_prekey(std::uint32_t id) override;
    StoreTask<void> put_sender_key(std::string name, Bytes record) override;
    StoreTask<void> put_sender_keys_batch(std::vector<std::pair<std::string, Bytes>> sender_keys) override;
    StoreTask<std::optional<Bytes>> get_sender_key(std::string name) override;
    StoreTask<void> delete_sender_key(std::string name) override;
    StoreTask<void> delete_sender_keys_batch(std::vector<std::string> names) override;

    // AppStateStore
    StoreTask<std::optional<corvana_core::AppStateSyncKey>> get_sync_key(Bytes key_id) override;
    StoreTask<void> set_sync_key(Bytes key_id, corvana_core::AppStateSyncKey key) override;
    StoreTask<std::optional<corvana_core::HashState>> get_app_state_version(std::string name) override;
    StoreTask<void> delete_app_state_version(std::string name) override;
    StoreTask<void> set_app_state_version(std::string name, corvana_core::HashState state) override;
    StoreTask<void> put_app_state_mutation_macs(std::string name, std::uint64_t version,
                                                std::vector<corvana_core::AppStateMutationMac> macs) override;
    StoreTask<std::optional<Bytes>> get_app_state_mutation_mac(std::string name, Bytes index_mac) override;
    StoreTask<corvana_core::ValueMacMap> get_app_state_mutation_macs_batch(
        std::string name, std::vector<corvana_core::IndexMac> index_macs) override;
    StoreTask<void> delete_app_state_mutation_macs(std::string name, std::vector<Bytes> index_macs) override;
    StoreTask<void> commit_app_state_patch(std::string name, corvana_core::HashState state,
                                           std::vector<Bytes> removed,
                                           std::vector<corvana_core::AppStateMutationMac> added) override;
    StoreTask<void> clear_mutation_macs(std::string name) override;
    StoreTask<std::optional<Bytes>> get_latest_sync_key_id() override;

    // DeviceRecordStore
    StoreTask<void> save_device_data(const corvana_core::Device& device) override;
    StoreTask<std::optional<corvana_core::Device>> load_device_data() override;
    StoreTask<bool> device_exists() override;
    StoreTask<std::int32_t> create_new_device() override;
    StoreTask<void> create_snapshot(std::string name, std::optional<std::vector<std::uint8_t>> metadata) override;
    corvana_runtime::Task<corvana_core::DatabaseSizeInfo> database_size() override;
    StoreTask<void> maintenance() override;

    const std::string& database_path() const { return database_path_; }
    std::int32_t device_id() const { return device_id_; }
    bool has_read_pool() const { return read_pool_ != nullptr; }
    const std::shared_ptr<ConnectionPool>& pool() const { return pool_; }
    const std::shared_ptr<ConnectionPool>& read_pool() const { return read_pool_; }
    const std::string& journal_mode() const { return journal_mode_; }

    // The call frame, for the operations; steps run on the blocking pool.
    template <class T>
    using Step = std::function<StoreResult<T>(corvana_sqlite::Connection&)>;
    template <class T>
    using ReadStep = std::function<StoreResult<T>()>;
    template <class T>
    using AttemptStep = std::function<std::expected<T, corvana_sqlite::SqlError>(corvana_sqlite::Connection&)>;

    template <class T>
    corvana_runtime::Task<StoreResult<T>> with_transaction(Step<T> step);
    template <class T>
    corvana_runtime::Task<StoreResult<T>> with_read(ReadStep<T> step);
    corvana_runtime::Task<StoreResult<void>> with_write(Step<void> step);
    template <class T>
    corvana_runtime::Task<StoreResult<T>> with_write_retry(std::string_view label, AttemptStep<T> step,
                                                           bool barrier = true);
    StoreTask<void> await_commit_barrier();
    corvana_runtime::Task<void> retry_delay(std::uint64_t ms);

    struct Parts;
    explicit SqliteStore(Parts parts);

private:
    corvana_runtime::Runtime* runtime_;
    std::string database_path_;
    std::shared_ptr<ConnectionPool> pool_;
    std::shared_ptr<corvana_runtime::Semaphore> pool_permits_;
    std::shared_ptr<ConnectionPool> read_pool_;
    std::shared_ptr<corvana_runtime::Semaphore> read_pool_permits_;
    std::shared_ptr<CommitBarrier> commit_barrier_;
    std::int32_t device_id_;
    bool read_in_transaction_;
    bool incremental_vacuum_;
    std::uint32_t incremental_vacuum_pages_;
    std::string journal_mode_;
    std::shared_ptr<const corvana_sqlite::Key> key_;  // snapshots are written under it
};

struct SqliteStore::Parts {
    corvana_runtime::Runtime* runtime;
    std::string database_path;
    std::shared_ptr<ConnectionPool> pool;
    std::shared_ptr<ConnectionPool> read_pool;
    StoreSettings settings;
    std::string journal_mode;
    std::shared_ptr<const corvana_sqlite::Key> key;
};

// Sanitises a snapshot name: characters other than ASCII letters, digits, "_", "-" and "." become
// "_", runs of dots collapse and dots at the ends go. Refused when empty or over 100 characters.
StoreResult<std::string> sanitize_snapshot_name(std::string_view name);

// The write-ahead log's path for a database path given as a path or a "file:" URI.
std::string wal_path_of(std::string_view database_path);

}  // namespace corvana_sqlite_storage
