#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "corvana_core/device/device.hpp"
#include "corvana_sqlite_storage/connection_options.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "store_fixture.hpp"

namespace corvana_sqlite_storage {
namespace {

using corvana_runtime::log::Level;
using mivo_test_service::read_file;
using mivo_test_service::write_file;
using testing::open_raw;
using testing::scalar;
using testing::StoreTest;
using testing::test_key;

constexpr std::string_view plain_header{"SQLite format 3\0", 16};

TEST(ConnectionPreparation, StatementsFollowTheOptions) {
    ConnectionOptions options;
    const std::vector<std::string> six{
        "PRAGMA busy_timeout = 30000;", "PRAGMA synchronous = NORMAL;", "PRAGMA cache_size = -512;",
        "PRAGMA temp_store = memory;", "PRAGMA foreign_keys = ON;", "PRAGMA journal_size_limit = 33554432;"};
    EXPECT_EQ(preparation_statements(options, false), six);
    options.mmap_size = 0;
    EXPECT_EQ(preparation_statements(options, false), six);
    options.mmap_size = 4096;
    options.synchronous = Synchronous::Full;
    auto seven = preparation_statements(options, true);
    ASSERT_EQ(seven.size(), 8u);
    EXPECT_EQ(seven[1], "PRAGMA synchronous = FULL;");
    EXPECT_EQ(seven[6], "PRAGMA mmap_size = 4096;");
    EXPECT_EQ(seven[7], "PRAGMA query_only = 1;");
    EXPECT_EQ(ConnectionOptions{}.debug_string(),
              "ConnectionOptions { cache_size_kib: 512, mmap_size: None, busy_timeout_ms: 30000, synchronous: "
              "Normal, connection_init: false }");
}

TEST(ConnectionPreparation, BusyTimeoutFromADuration) {
    using namespace std::chrono;
    struct Case {
        nanoseconds duration;
        std::uint64_t ms;
    };
    const Case cases[] = {
        {seconds(30), 30000}, {nanoseconds(1), 1}, {nanoseconds(0), 0}, {microseconds(2500), 2},
        {hours(24 * 30), 2147483647},
    };
    for (const auto& c : cases) EXPECT_EQ(busy_timeout_ms(c.duration), c.ms);
}

TEST_F(StoreTest, EveryConnectionOfBothPoolsIsPrepared) {
    auto store = open_ok();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->journal_mode(), "wal");
    ASSERT_TRUE(store->has_read_pool());
    for (const auto& pool : {store->pool(), store->read_pool()}) {
        auto connection = pool->get();
        ASSERT_TRUE(connection.has_value());
        EXPECT_EQ(scalar(**connection, "PRAGMA foreign_keys"), "1");
        EXPECT_EQ(scalar(**connection, "PRAGMA journal_size_limit"), "33554432");
        EXPECT_EQ(scalar(**connection, "PRAGMA cache_size"), "-512");
    }
    auto reader = store->read_pool()->get();
    ASSERT_TRUE(reader.has_value());
    auto refused = (*reader)->execute("INSERT INTO sent_messages (chat_jid, message_id, payload) VALUES ('a', 'b', x'')");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, 8);  // read-only
}

TEST_F(StoreTest, AFailingInitHookFailsTheOpening) {
    StoreSettings settings;
    settings.options.connection_init = std::make_shared<const ConnectionInit>(
        [](corvana_sqlite::Connection&) -> std::expected<void, corvana_sqlite::SqlError> {
            return std::unexpected(corvana_sqlite::SqlError{corvana_sqlite::SqlErrorKind::Other, 1, 1, "hook refused"});
        });
    auto store = open(std::move(settings));
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().to_string(), "database connection error");
    ASSERT_TRUE(store.error().source());
    EXPECT_EQ(store.error().source()->to_string(), "hook refused");
}

TEST_F(StoreTest, ASharedCacheUriOpensWithoutAReadPool) {
    mivo_test_service::LogCapture logs;
    auto store = runtime_.block_on(
        SqliteStore::open(runtime_, "file:" + path() + "?cache=shared", test_key(), StoreSettings{}));
    ASSERT_TRUE(store.has_value()) << store.error().debug_string();
    EXPECT_FALSE((*store)->has_read_pool());
    EXPECT_EQ(logs.count(Level::Warn, "sqlite-storage: read_pool_size=1 ignored, the URI opts into shared cache, "
                                      "whose table locks block the writer"),
              1u);
}

TEST_F(StoreTest, TheFileAndItsLogNeverShowThePlainHeaderOrARow) {
    auto store = open_ok();
    ASSERT_TRUE(store);
    auto device = corvana_core::Device::generate();
    device.push_name = "a known push name";
    ASSERT_TRUE(runtime_.block_on(store->save_device_data(device)).has_value());
    for (const std::string& file : {path(), path() + "-wal"}) {
        SCOPED_TRACE(file);
        const std::string bytes = read_file(file);
        ASSERT_FALSE(bytes.empty());
        EXPECT_NE(bytes.substr(0, 16), plain_header);
        EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);
        EXPECT_EQ(bytes.find("a known push name"), std::string::npos);
    }
}

TEST_F(StoreTest, AWrongKeyAForeignOrATruncatedFileFailAndChangeNothing) {
    {
        auto store = open_ok();
        ASSERT_TRUE(store);
        ASSERT_TRUE(runtime_.block_on(store->create_new_device()).has_value());
        auto connection = store->pool()->get();
        ASSERT_TRUE(connection);
        scalar(**connection, "PRAGMA wal_checkpoint(TRUNCATE)");
    }
    const std::string encrypted = read_file(path());
    struct Case {
        const char* name;
        std::string content;
        std::uint8_t seed;
    };
    const Case cases[] = {
        {"wrong key", encrypted, 8},
        {"foreign file", std::string(4096, 'x'), 7},
        {"truncated", encrypted.substr(0, 1000), 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path() + "-wal");
        std::filesystem::remove(path() + "-shm");
        write_file(path(), c.content);
        auto store = open({}, c.seed);
        ASSERT_FALSE(store.has_value());
        EXPECT_EQ(read_file(path()), c.content);
    }
}

TEST_F(StoreTest, APlainFileIsConvertedOnce) {
    {
        auto plain = corvana_sqlite::Connection::open(path());
        ASSERT_TRUE(plain);
        ASSERT_TRUE(plain->execute("PRAGMA journal_mode = WAL; CREATE TABLE kept (v TEXT); "
                                   "INSERT INTO kept VALUES ('a plain row text')"));
    }
    ASSERT_EQ(read_file(path()).substr(0, 16), plain_header);
    {
        auto store = open_ok();
        ASSERT_TRUE(store);
    }
    const std::string bytes = read_file(path());
    EXPECT_NE(bytes.substr(0, 16), plain_header);
    EXPECT_EQ(bytes.find("a plain row text"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path() + ".encrypting"));
    auto db = open_raw(path(), test_key());
    EXPECT_EQ(scalar(db, "SELECT v FROM kept"), "a plain row text");
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM __schema_migrations"), "32");
}

TEST_F(StoreTest, TwoAccountsInOneFileStayApart) {
    StoreSettings first;
    first.device_id = 1;
    StoreSettings second;
    second.device_id = 2;
    auto a = open_ok(first);
    auto b = open_ok(second);
    ASSERT_TRUE(a && b);
    auto device_a = corvana_core::Device::generate();
    device_a.push_name = "first";
    auto device_b = corvana_core::Device::generate();
    device_b.push_name = "second";
    ASSERT_TRUE(runtime_.block_on(a->save_device_data(device_a)));
    EXPECT_FALSE(runtime_.block_on(b->device_exists()).value());
    ASSERT_TRUE(runtime_.block_on(b->save_device_data(device_b)));
    auto loaded_a = runtime_.block_on(a->load_device_data());
    auto loaded_b = runtime_.block_on(b->load_device_data());
    ASSERT_TRUE(loaded_a && *loaded_a && loaded_b && *loaded_b);
    EXPECT_EQ((*loaded_a)->push_name, "first");
    EXPECT_EQ((*loaded_b)->push_name, "second");
}

}  // namespace
}  // namespace corvana_sqlite_storage
