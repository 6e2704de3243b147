#pragma once

#include <array>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "corvana_runtime/io_error.hpp"
#include "corvana_runtime/notify.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "corvana_sqlite/connection.hpp"
#include "corvana_sqlite_storage/sqlite_store.hpp"
#include "mivo_test_service/temp_dir.hpp"

namespace corvana_sqlite_storage::testing {

inline corvana_sqlite::Key test_key(std::uint8_t seed = 7) {
    std::array<std::uint8_t, corvana_sqlite::Key::size> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed * 31 + i);
    return corvana_sqlite::Key(bytes);
}

// A keyed connection of the test's own beside the store's pools.
inline corvana_sqlite::Connection open_raw(const std::string& path, const corvana_sqlite::Key& key) {
    auto connection = corvana_sqlite::Connection::open(path);
    EXPECT_TRUE(connection.has_value());
    EXPECT_TRUE(connection->key(key).has_value());
    EXPECT_TRUE(connection->execute("PRAGMA busy_timeout = 0; PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF;").has_value());
    return std::move(*connection);
}

inline std::string scalar(corvana_sqlite::Connection& db, const std::string& sql) {
    auto rows = db.query_rows(sql);
    EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().message) << " in " << sql;
    if (!rows || rows->empty() || (*rows)[0].values.empty() || !(*rows)[0].values[0]) return "NULL";
    return *(*rows)[0].values[0];
}

// A durability barrier that holds every write, and so the only main permit, until released.
class HeldBarrier final : public CommitBarrier {
public:
    StoreTask<void> wait() override {
        auto released = std::make_shared<corvana_runtime::Notify>();
        waiting_ = released;
        co_await released->notified();
        co_return StoreResult<void>{};
    }
    void release() {
        if (auto waiting = waiting_.lock()) waiting->notify_one();
    }

private:
    std::weak_ptr<corvana_runtime::Notify> waiting_;
};

// A durability barrier that always fails, as a disk that went away.
class FailingBarrier final : public CommitBarrier {
public:
    StoreTask<void> wait() override {
        co_return std::unexpected(StoreError{StoreError::Io{corvana_runtime::IoError::other("disk went away")}});
    }
};

class StoreTest : public ::testing::Test {
protected:
    std::string path() const { return (dir_ / "session.db").string(); }

    StoreResult<std::shared_ptr<SqliteStore>> open(StoreSettings settings = {}, std::uint8_t seed = 7) {
        return runtime_.block_on(SqliteStore::open(runtime_, path(), test_key(seed), std::move(settings)));
    }
    std::shared_ptr<SqliteStore> open_ok(StoreSettings settings = {}) {
        auto store = open(std::move(settings));
        EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().debug_string());
        return store ? *store : nullptr;
    }

    mivo_test_service::TempDir dir_;
    corvana_runtime::TestRuntime runtime_;
};

}  // namespace corvana_sqlite_storage::testing
