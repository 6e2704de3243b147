#pragma once

// The two backends the record contract suites run on: the SQLite store over a real SQLCipher
// file and the in-memory store of the test fixtures, each with a way to plant a stored value
// directly. And a log of the statements the store's connections run, with SQLite's limit on
// bound values lowered to what the chunked statements may use.

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_runtime/test_runtime.hpp"
#include "corvana_sqlite_storage/sqlite_store.hpp"
#include "mivo_test_service/memory_backend.hpp"
#include "store_fixture.hpp"

namespace corvana_sqlite_storage::testing {

using Blob = std::vector<std::uint8_t>;

// Every statement any connection of the store starts, by its text.
class StatementLog {
  public:
    // How many statements began with `prefix` since the last `clear`.
    std::size_t count(std::string_view prefix) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& text : texts_) n += text.starts_with(prefix) ? 1 : 0;
        return n;
    }
    std::size_t total() const {
        std::lock_guard lock(mutex_);
        return texts_.size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        texts_.clear();
    }

    // Installs the log on every new connection of a store opened with these settings, and
    // refuses any statement that binds more than `max_values` values.
    void install(StoreSettings& settings, int max_values) {
        settings.options.connection_init = std::make_shared<const ConnectionInit>(
            [this, max_values](
                corvana_sqlite::Connection& db) -> std::expected<void, corvana_sqlite::SqlError> {
                sqlite3_limit(db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, max_values);
                sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, &StatementLog::trace, this);
                return {};
            });
    }

  private:
    static int trace(unsigned, void* self, void*, void* text) {
        const std::string_view sql(static_cast<const char*>(text));
        // Statements of triggers come as comments; only the store's own count.
        if (sql.starts_with("--")) return 0;
        auto* log = static_cast<StatementLog*>(self);
        std::lock_guard lock(log->mutex_);
        log->texts_.emplace_back(sql);
        return 0;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

struct SqliteBackend {
    mivo_test_service::TempDir dir;
    corvana_runtime::TestRuntime runtime;
    std::shared_ptr<SqliteStore> store;

    SqliteBackend() {
        auto opened = runtime.block_on(SqliteStore::open(runtime, path(), test_key()));
        EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().debug_string());
        if (opened) store = *opened;
    }
    std::string path() const { return (dir / "session.db").string(); }
    SqliteStore& backend() { return *store; }
    template <class T>
    T run(corvana_runtime::Task<T> task) {
        return runtime.block_on(std::move(task));
    }

    void plant_sync_key(const Blob& key_id, const Blob& blob) {
        auto db = open_raw(path(), test_key());
        auto statement = db.prepare(
            "INSERT OR REPLACE INTO app_state_keys (key_id, key_data, device_id) VALUES (?, ?, 1)");
        ASSERT_TRUE(statement && statement->bind(1, key_id) && statement->bind(2, blob) &&
                    statement->run());
    }
    void plant_version(const std::string& name, const Blob& blob) {
        auto db = open_raw(path(), test_key());
        auto statement = db.prepare(
            "INSERT OR REPLACE INTO app_state_versions (name, state_data, device_id) VALUES (?, ?, "
            "1)");
        ASSERT_TRUE(statement && statement->bind(1, name) && statement->bind(2, blob) &&
                    statement->run());
    }
    std::optional<bool> prekey_uploaded(std::uint32_t id) {
        auto db = open_raw(path(), test_key());
        const auto value = scalar(db, "SELECT uploaded FROM prekeys WHERE device_id = 1 AND id = " +
                                          std::to_string(static_cast<std::int32_t>(id)));
        if (value == "NULL") return std::nullopt;
        return value != "0";
    }
    std::optional<std::int64_t> mac_version(const std::string& name, const Blob& index_mac) {
        auto db = open_raw(path(), test_key());
        auto statement = db.prepare(
            "SELECT version FROM app_state_mutation_macs WHERE device_id = 1 AND name = ? AND "
            "index_mac = ?");
        EXPECT_TRUE(statement && statement->bind(1, name) && statement->bind(2, index_mac));
        auto ready = statement->step();
        if (!ready || !*ready) return std::nullopt;
        return statement->int64(0);
    }
    bool has_sync_key_row(const Blob& key_id) {
        auto db = open_raw(path(), test_key());
        auto statement =
            db.prepare("SELECT 1 FROM app_state_keys WHERE device_id = 1 AND key_id = ?");
        EXPECT_TRUE(statement && statement->bind(1, key_id));
        auto ready = statement->step();
        return ready && *ready;
    }
};

struct MemoryBackend {
    corvana_runtime::TestRuntime runtime;
    mivo_test_service::MemoryBackend store;

    mivo_test_service::MemoryBackend& backend() { return store; }
    template <class T>
    T run(corvana_runtime::Task<T> task) {
        return runtime.block_on(std::move(task));
    }

    void plant_sync_key(const Blob& key_id, const Blob& blob) {
        store.app_state_keys[key_id] = blob;
    }
    void plant_version(const std::string& name, const Blob& blob) {
        store.app_state_versions[name] = blob;
    }
    std::optional<bool> prekey_uploaded(std::uint32_t id) {
        auto it = store.prekeys.find(id);
        if (it == store.prekeys.end()) return std::nullopt;
        return it->second.second;
    }
    std::optional<std::int64_t> mac_version(const std::string& name, const Blob& index_mac) {
        auto it = store.mutation_macs.find({name, index_mac});
        if (it == store.mutation_macs.end()) return std::nullopt;
        return static_cast<std::int64_t>(it->second.first);
    }
    bool has_sync_key_row(const Blob& key_id) { return store.app_state_keys.contains(key_id); }
};

struct BackendNames {
    template <class T>
    static std::string GetName(int) {
        return std::is_same_v<T, SqliteBackend> ? "Sqlite" : "Memory";
    }
};

using Backends = ::testing::Types<SqliteBackend, MemoryBackend>;

}  // namespace corvana_sqlite_storage::testing
