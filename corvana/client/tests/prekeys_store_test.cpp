// The key work on the real store: an encrypted database file in a temporary folder.
#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include "corvana_sqlite_storage/sqlite_store.hpp"
#include "mivo_test_service/temp_dir.hpp"
#include "prekeys_fixture.hpp"

namespace corvana::testing {
namespace {

using corvana_runtime::log::Level;

TEST(PreKeysOnTheStore, UploadWindowDigestAndRotation) {
    mivo_test_service::TempDir dir;
    KeyBench bench;
    std::array<std::uint8_t, 32> key_bytes{};
    key_bytes.fill(0x5A);
    auto opened = bench.runtime.block_on(corvana_sqlite_storage::SqliteStore::open(
        bench.runtime, (dir / "keys.db").string(), corvana_sqlite::Key(key_bytes)));
    ASSERT_TRUE(opened) << opened.error().debug_string();
    auto store = *opened;
    ASSERT_TRUE(bench.runtime.block_on(store->create_new_device()));
    bench.use_store(store);

    ASSERT_TRUE(bench.upload(20));
    EXPECT_EQ(bench.last_upload_ids(), id_range(1, 21));
    // A window left by an earlier run: its stored keys go up first, then fresh ones.
    bench.set_counters(31, 21);
    bench.runtime.block_on([](KeyBench& b, std::shared_ptr<corvana_sqlite_storage::SqliteStore> s)
                               -> corvana_runtime::Task<void> {
        std::vector<std::pair<std::uint32_t, corvana_core::RecordBytes>> records;
        for (std::uint32_t id = 21; id < 31; ++id) {
            corvana_core::RecordBytes record;
            corvana_signal::write_pre_key_record(id, corvana_signal::KeyPair::generate(), record);
            records.emplace_back(id, std::move(record));
        }
        EXPECT_TRUE(co_await s->store_prekeys_batch(std::move(records), false));
        (void)b;
    }(bench, store));
    ASSERT_TRUE(bench.upload(15));
    EXPECT_EQ(bench.last_upload_ids(), id_range(21, 36));
    EXPECT_EQ(bench.device().next_pre_key_id, 36u);
    EXPECT_EQ(bench.device().first_unupload_pre_key_id, 36u);

    ASSERT_TRUE(bench.check_digest());
    EXPECT_EQ(bench.logged(Level::Debug, "digestKey: key bundle validation successful"), 1u);

    bench.persistence->apply({corvana_core::DeviceChange::SetSignedPreKeyRotation{
        corvana_runtime::time::unix_millis_now() - prekeys::rotation_interval_ms}});
    ASSERT_TRUE(bench.rotate());
    EXPECT_EQ(bench.device().signed_pre_key_id, 2u);
    auto retained = bench.runtime.block_on(store->load_signed_prekeys());
    ASSERT_TRUE(retained);
    ASSERT_EQ(retained->size(), 1u);
    EXPECT_EQ((*retained)[0].first, 1u);
    // The saved device row carries the new key and counters.
    auto saved = bench.runtime.block_on(store->load_device_data());
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ((*saved)->signed_pre_key_id, 2u);
    EXPECT_EQ((*saved)->next_pre_key_id, 36u);

    ASSERT_TRUE(bench.check_digest());
    EXPECT_EQ(bench.logged(Level::Debug, "digestKey: key bundle validation successful"), 2u);
    EXPECT_TRUE(bench.desk->violations().empty());
}

}  // namespace
}  // namespace corvana::testing
