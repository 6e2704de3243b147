#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "corvana_runtime/time.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "store_fixture.hpp"

namespace corvana_sqlite_storage {
namespace {

using mivo_test_service::read_file;
using testing::open_raw;
using testing::scalar;
using testing::StoreTest;
using testing::test_key;

TEST(SnapshotName, IsSanitised) {
    struct Case {
        std::string name;
        std::string result;  // or the refusal's text
    };
    const Case cases[] = {
        {"my backup", "my_backup"},
        {"a..b", "a.b"},
        {".hidden.", "hidden"},
        {"../x", "_x"},
        {"\xc3\xa9", "_"},
        {"before-update", "before-update"},
        {"", "store configuration is invalid: Snapshot name cannot be empty after sanitization"},
        {".", "store configuration is invalid: Snapshot name cannot be empty after sanitization"},
        {"...", "store configuration is invalid: Snapshot name cannot be empty after sanitization"},
        {std::string(100, 'a'), std::string(100, 'a')},
        {std::string(101, 'a'), "store configuration is invalid: Snapshot name exceeds maximum length of 100 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sanitized = sanitize_snapshot_name(c.name);
        EXPECT_EQ(sanitized ? *sanitized : sanitized.error().to_string(), c.result);
    }
}

TEST(WalPath, FollowsThePathOrTheUri) {
    struct Case {
        std::string path;
        std::string wal;
    };
    const Case cases[] = {
        {"/folder/session.db", "/folder/session.db-wal"},
        {"file:///folder/session.db", "/folder/session.db-wal"},
        {"file://localhost/folder/session.db", "/folder/session.db-wal"},
        {"file:session%20db", "session db-wal"},
        {"file:bad%zz", "bad%zz-wal"},
        {"file:/x/session.db?cache=shared", "/x/session.db-wal"},
    };
    for (const auto& c : cases) EXPECT_EQ(wal_path_of(c.path), c.wal);
}

class FixedClock final : public corvana_runtime::TimeProvider {
public:
    std::int64_t unix_millis_now() const override { return 1'700'000'000'000; }
    corvana_runtime::Instant now() const override { return {}; }
};

class UpkeepTest : public StoreTest {
protected:
    void SetUp() override { corvana_runtime::time::install(std::make_shared<FixedClock>()); }
    void TearDown() override { corvana_runtime::time::install(nullptr); }
};

TEST_F(UpkeepTest, ASnapshotIsAnEncryptedCopyBesideTheFile) {
    auto store = open_ok();
    ASSERT_TRUE(store);
    ASSERT_TRUE(runtime_.block_on(store->create_new_device()).has_value());
    const std::vector<std::uint8_t> meta{'{', '}'};
    ASSERT_TRUE(runtime_.block_on(store->create_snapshot("before update", meta)).has_value());
    const std::string snapshot = path() + ".snapshot-1700000000-before_update";
    ASSERT_TRUE(std::filesystem::exists(snapshot));
    EXPECT_EQ(read_file(snapshot + ".json"), "{}");
    EXPECT_EQ(read_file(snapshot).find("SQLite format 3"), std::string::npos);
    auto copy = open_raw(snapshot, test_key());
    EXPECT_EQ(scalar(copy, "SELECT count(*) FROM device"), "1");

    // Without metadata no ".json"; the same name within the same second is refused.
    ASSERT_TRUE(runtime_.block_on(store->create_snapshot("plain", std::nullopt)).has_value());
    EXPECT_FALSE(std::filesystem::exists(path() + ".snapshot-1700000000-plain.json"));
    const std::string first = read_file(snapshot);
    auto again = runtime_.block_on(store->create_snapshot("before update", std::nullopt));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().to_string(), "database operation error");
    EXPECT_EQ(read_file(snapshot), first);

    auto refused = runtime_.block_on(store->create_snapshot("...", std::nullopt));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), "store configuration is invalid: Snapshot name cannot be empty after sanitization");
}

TEST_F(UpkeepTest, SizeFiguresComeFromThePragmasAndTheLog) {
    auto store = open_ok();
    ASSERT_TRUE(store);
    ASSERT_TRUE(runtime_.block_on(store->create_new_device()).has_value());
    const auto info = runtime_.block_on(store->database_size());
    ASSERT_TRUE(info.page_count.has_value());
    EXPECT_GT(*info.page_count, 0u);
    ASSERT_TRUE(info.cache_memory_bytes.has_value());
    // One main and one read connection, each able to cache the whole small file.
    EXPECT_EQ(*info.cache_memory_bytes, 2 * *info.page_count * 4096);
    EXPECT_TRUE(info.freelist_count.has_value());
    ASSERT_TRUE(info.wal_bytes.has_value());
    EXPECT_GT(*info.wal_bytes, 0u);
    EXPECT_FALSE(info.reserved_5 || info.reserved_6);
}

TEST_F(UpkeepTest, MaintenanceCheckpointsAndVacuumsWhenSetUp) {
    {
        auto store = open_ok();
        ASSERT_TRUE(store);
        ASSERT_TRUE(runtime_.block_on(store->create_new_device()).has_value());
        ASSERT_TRUE(runtime_.block_on(store->maintenance()).has_value());
        EXPECT_EQ(runtime_.block_on(store->database_size()).wal_bytes, 0u);
    }
    mivo_test_service::TempDir other;
    StoreSettings settings;
    settings.incremental_auto_vacuum = true;
    settings.incremental_vacuum = true;
    settings.incremental_vacuum_pages = 100;
    auto store = runtime_.block_on(SqliteStore::open(runtime_, (other / "session.db").string(), test_key(), settings));
    ASSERT_TRUE(store.has_value());
    {
        auto connection = (*store)->pool()->get();
        ASSERT_TRUE(connection);
        EXPECT_EQ(scalar(**connection, "PRAGMA auto_vacuum"), "2");
        ASSERT_TRUE((*connection)->execute("CREATE TABLE filler (b BLOB); INSERT INTO filler SELECT zeroblob(4000) FROM "
                                           "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                                           "SELECT i FROM n); DROP TABLE filler; PRAGMA wal_checkpoint(TRUNCATE);"));
    }
    const auto before = runtime_.block_on((*store)->database_size()).freelist_count.value_or(0);
    ASSERT_GT(before, 100u);
    ASSERT_TRUE(runtime_.block_on((*store)->maintenance()).has_value());
    const auto after = runtime_.block_on((*store)->database_size()).freelist_count.value_or(0);
    // About 100 pages go back (pointer-map pages can go with them); most of the free list stays.
    EXPECT_LE(after, before - 100);
    EXPECT_GT(after, before - 110);
}

TEST_F(UpkeepTest, ABusyCheckpointDoesNotFailMaintenance) {
    StoreSettings settings;
    settings.options.busy_timeout_ms = 0;
    auto store = open_ok(settings);
    ASSERT_TRUE(store);
    ASSERT_TRUE(runtime_.block_on(store->create_new_device()).has_value());
    auto reader = open_raw(path(), test_key());
    ASSERT_TRUE(reader.begin());
    scalar(reader, "SELECT count(*) FROM device");  // holds a read snapshot
    ASSERT_TRUE(runtime_.block_on(store->maintenance()).has_value());
    ASSERT_TRUE(reader.commit());
}

}  // namespace
}  // namespace corvana_sqlite_storage
