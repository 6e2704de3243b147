#include "frame.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "corvana_core/device/device.hpp"
#include "corvana_runtime/notify.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "store_fixture.hpp"

namespace corvana_sqlite_storage {
namespace {

using corvana_runtime::log::Level;
using corvana_sqlite::SqlErrorKind;
using testing::FailingBarrier;
using testing::HeldBarrier;
using testing::open_raw;
using testing::scalar;
using testing::StoreTest;
using testing::test_key;
using namespace std::chrono_literals;

// Writes fail at once while another connection holds the write lock.
StoreSettings no_busy_wait() {
    StoreSettings settings;
    settings.options.busy_timeout_ms = 0;
    return settings;
}

const corvana_sqlite::SqlError* engine_error(const StoreError& error) {
    const auto* database = std::get_if<StoreError::Database>(&error.kind);
    return database ? database->error.get<corvana_sqlite::SqlError>() : nullptr;
}

corvana_runtime::Task<void> save_into(std::shared_ptr<SqliteStore> store, corvana_core::Device device,
                                      std::shared_ptr<std::optional<StoreResult<void>>> out) {
    auto saved = co_await store->save_device_data(device);
    out->emplace(std::move(saved));
}

TEST_F(StoreTest, AWriteThatStaysLockedFailsAfterSixAttemptsAndFourWarnings) {
    auto store = open_ok(no_busy_wait());
    ASSERT_TRUE(store);
    auto blocker = open_raw(path(), test_key());
    ASSERT_TRUE(blocker.begin_immediate());
    mivo_test_service::LogCapture logs;
    const auto started = runtime_.elapsed();
    auto saved = runtime_.block_on(store->save_device_data(corvana_core::Device::generate()));
    ASSERT_FALSE(saved.has_value());
    const auto* engine = engine_error(saved.error());
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(engine->is_busy_or_locked());
    EXPECT_EQ(runtime_.elapsed() - started, 310ms);
    std::vector<std::string> warnings;
    for (const auto& record : logs.records()) {
        if (record.level == Level::Warn && record.target == log_target) warnings.push_back(record.text);
    }
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "save_device_data busy/locked, retry 2/6 in 20ms: database is locked",
                            "save_device_data busy/locked, retry 3/6 in 40ms: database is locked",
                            "save_device_data busy/locked, retry 4/6 in 80ms: database is locked",
                            "save_device_data busy/locked, retry 5/6 in 160ms: database is locked",
                        }));
    ASSERT_TRUE(blocker.rollback());
}

TEST_F(StoreTest, AWriteLockedOnceSucceedsAfterTenMillisecondsSilently) {
    auto store = open_ok(no_busy_wait());
    ASSERT_TRUE(store);
    auto blocker = open_raw(path(), test_key());
    ASSERT_TRUE(blocker.begin_immediate());
    mivo_test_service::LogCapture logs;
    auto result = std::make_shared<std::optional<StoreResult<void>>>();
    runtime_.spawn(save_into(store, corvana_core::Device::generate(), result));
    runtime_.run_until_idle();
    EXPECT_FALSE(result->has_value());
    ASSERT_TRUE(blocker.rollback());
    runtime_.advance(10ms);
    ASSERT_TRUE(result->has_value());
    EXPECT_TRUE(result->value().has_value());
    EXPECT_TRUE(logs.records().empty());
    EXPECT_TRUE(runtime_.block_on(store->device_exists()).value());
}

TEST_F(StoreTest, AConstraintViolationIsNeverRetried) {
    auto store = open_ok(no_busy_wait());
    ASSERT_TRUE(store);
    mivo_test_service::LogCapture logs;
    ASSERT_EQ(runtime_.block_on(store->create_new_device()).value(), 1);
    const auto started = runtime_.elapsed();
    // A failure whose text speaks of a lock is still no busy database when its code says otherwise.
    auto again = runtime_.block_on(store->with_write_retry<int>(
        "locked_constraint", [](corvana_sqlite::Connection& db) -> std::expected<int, corvana_sqlite::SqlError> {
            auto done = db.execute("CREATE TABLE IF NOT EXISTS t (v TEXT CHECK (v <> 'locked')); "
                                   "INSERT INTO t VALUES ('locked')");
            if (!done) return std::unexpected(done.error());
            return 0;
        }));
    ASSERT_FALSE(again.has_value());
    ASSERT_NE(engine_error(again.error()), nullptr);
    EXPECT_EQ(engine_error(again.error())->kind, SqlErrorKind::CheckViolation);
    auto second = runtime_.block_on(store->create_new_device());
    ASSERT_FALSE(second.has_value());
    ASSERT_NE(engine_error(second.error()), nullptr);
    EXPECT_EQ(engine_error(second.error())->kind, SqlErrorKind::UniqueViolation);
    EXPECT_EQ(runtime_.elapsed(), started);
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(StoreTest, AFailingStepFreesItsPermitAndClosesItsConnection) {
    auto store = open_ok();
    ASSERT_TRUE(store);
    ASSERT_TRUE(runtime_.block_on(store->device_exists()).has_value());
    const auto opened = store->pool()->opened();
    auto failed = runtime_.block_on(store->with_write([](corvana_sqlite::Connection& db) -> StoreResult<void> {
        (void)db.begin();
        throw std::runtime_error("step broke");
    }));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().to_string(), "database operation error");
    ASSERT_TRUE(failed.error().source());
    EXPECT_EQ(failed.error().source()->to_string(), "store job failed: step broke");
    // The next write gets a permit and a fresh connection.
    auto created = runtime_.block_on(store->create_new_device());
    ASSERT_TRUE(created.has_value()) << created.error().debug_string();
    EXPECT_EQ(store->pool()->opened(), opened + 1);
}

TEST_F(StoreTest, ReadPoolReadsNeverWaitForAWrite) {
    auto barrier = std::make_shared<HeldBarrier>();
    StoreSettings settings;
    settings.commit_barrier = barrier;
    auto store = open_ok(settings);
    ASSERT_TRUE(store && store->has_read_pool());
    auto result = std::make_shared<std::optional<StoreResult<void>>>();
    runtime_.spawn(save_into(store, corvana_core::Device::generate(), result));
    runtime_.run_until_idle();
    ASSERT_FALSE(result->has_value());  // the write holds the only main permit in its barrier
    auto exists = runtime_.block_on(store->device_exists());
    ASSERT_TRUE(exists.has_value());
    EXPECT_TRUE(*exists);  // committed before the barrier
    EXPECT_FALSE(result->has_value());
    barrier->release();
    runtime_.run_until_idle();
    ASSERT_TRUE(result->has_value());
    EXPECT_TRUE(result->value().has_value());
}

TEST_F(StoreTest, AFailingBarrierReportsACommittedWriteWithItsValue) {
    StoreSettings settings;
    settings.commit_barrier = std::make_shared<FailingBarrier>();
    auto store = open_ok(settings);
    ASSERT_TRUE(store);
    auto created = runtime_.block_on(store->create_new_device());
    ASSERT_FALSE(created.has_value());
    const auto* database = std::get_if<StoreError::Database>(&created.error().kind);
    ASSERT_NE(database, nullptr);
    const auto* barrier = database->error.get<CommitBarrierError>();
    ASSERT_NE(barrier, nullptr);
    EXPECT_EQ(database->error.to_string(), "post-commit durability barrier failed");
    EXPECT_TRUE(barrier->committed);
    EXPECT_EQ(barrier->value, 1);
    // Stored all the same.
    EXPECT_TRUE(runtime_.block_on(store->device_exists()).value());
}

TEST_F(StoreTest, WithoutAReadPoolAndOneConnectionAReadTakesNoPermit) {
    StoreSettings settings;
    settings.read_pool_size = 0;
    auto barrier = std::make_shared<HeldBarrier>();
    settings.commit_barrier = barrier;
    auto store = open_ok(settings);
    ASSERT_TRUE(store && !store->has_read_pool());
    auto result = std::make_shared<std::optional<StoreResult<void>>>();
    runtime_.spawn(save_into(store, corvana_core::Device::generate(), result));
    runtime_.run_until_idle();
    ASSERT_FALSE(result->has_value());
    // The write's permit is still held; the read runs on the pool's one free connection.
    EXPECT_TRUE(runtime_.block_on(store->device_exists()).value());
    barrier->release();
    runtime_.run_until_idle();
    ASSERT_TRUE(result->has_value());
}

}  // namespace
}  // namespace corvana_sqlite_storage

namespace corvana_sqlite_storage {
namespace {

TEST_F(StoreTest, TheTransactionPathPicksItsPoolAndForm) {
    struct Case {
        const char* name;
        std::size_t pool_size;
        std::size_t read_pool_size;
        bool read_in_transaction;
        bool in_transaction;
    };
    const Case cases[] = {
        {"read pool", 1, 1, false, true},
        {"larger main pool, flag set", 2, 0, true, true},
        {"larger main pool, flag unset", 2, 0, false, false},
        {"one main connection", 1, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreSettings settings;
        settings.pool_size = c.pool_size;
        settings.read_pool_size = c.read_pool_size;
        settings.read_in_transaction = c.read_in_transaction;
        auto store = open_ok(settings);
        ASSERT_TRUE(store);
        auto seen = runtime_.block_on(store->with_transaction<bool>(
            [](corvana_sqlite::Connection& db) -> StoreResult<bool> { return db.in_transaction(); }));
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(*seen, c.in_transaction);
    }
}

}  // namespace
}  // namespace corvana_sqlite_storage
