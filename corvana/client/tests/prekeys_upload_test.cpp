#include <chrono>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_proto/schema/signal.hpp"
#include "prekeys_fixture.hpp"

namespace corvana::testing {
namespace {

using corvana_runtime::log::Level;
using Exchange = mivo_test_service::PreKeyDesk::Exchange;
using prekeys::UploadPlan;

TEST(PreKeyUploadPlan, WindowTable) {
    struct Case {
        const char* name;
        std::uint32_t first, next, highest, count;
        UploadPlan plan;
    };
    const Case cases[] = {
        {"fresh device", 0, 0, 0, 50, {1, 0, 50, 1, 51}},
        {"stored ids up to 500", 0, 0, 500, 50, {501, 0, 50, 501, 551}},
        {"legacy counter above the store", 0, 700, 500, 50, {700, 0, 50, 700, 750}},
        {"window [100,130)", 100, 130, 129, 50, {100, 30, 20, 130, 150}},
        {"window [100,200)", 100, 200, 199, 50, {100, 50, 0, 200, 200}},
        {"empty window", 200, 200, 199, 50, {200, 0, 50, 200, 250}},
        {"window past the id space", 16777200, 16777210, 16777209, 50, {1, 0, 50, 1, 51}},
        {"window ending at the last id",
         16777100,
         16777166,
         0,
         50,
         {16777100, 50, 0, 16777166, 16777166}},
        {"fresh run ending exactly at the end",
         0,
         0,
         16777165,
         50,
         {16777166, 0, 50, 16777166, 16777216}},
        {"fresh run past the end wraps to 1", 0, 0, 16777200, 50, {1, 0, 50, 1, 51}},
        {"highest id wraps to 1", 0, 0, 16777215, 50, {1, 0, 50, 1, 51}},
        {"window start above the counter", 300, 200, 250, 50, {251, 0, 50, 251, 301}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prekeys::plan_upload(c.first, c.next, c.highest, c.count), c.plan);
    }
}

TEST(PreKeyUploadPlan, CountClampAndBackoff) {
    EXPECT_EQ(prekeys::clamp_upload_count(3), 5u);
    EXPECT_EQ(prekeys::clamp_upload_count(100000), 65535u);
    EXPECT_EQ(prekeys::clamp_upload_count(812), 812u);

    prekeys::UploadBackoff backoff;
    std::vector<std::int64_t> delays;
    for (int i = 0; i < 16; ++i) delays.push_back(backoff.next().count());
    EXPECT_EQ(delays, (std::vector<std::int64_t>{1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377,
                                                 610, 610, 610}));
}

TEST(PreKeyUpload, FirstUploadOnAFreshDevice) {
    KeyBench bench;
    auto uploaded = bench.upload(50);
    ASSERT_TRUE(uploaded) << uploaded.error().to_chain_string() << " "
                          << (bench.desk->violations().empty() ? "" : bench.desk->violations()[0])
                          << ::testing::PrintToString(bench.logs.lines());

    EXPECT_EQ(bench.last_upload_ids(), id_range(1, 51));
    EXPECT_EQ(bench.device().next_pre_key_id, 51u);
    EXPECT_EQ(bench.device().first_unupload_pre_key_id, 51u);
    EXPECT_TRUE(bench.device().server_has_prekeys);
    // The counters reached the store before the request went out.
    ASSERT_TRUE(bench.backend->device);
    EXPECT_EQ(bench.backend->device->first_unupload_pre_key_id, 51u);
    EXPECT_EQ(
        bench.logged(Level::Info,
                     "Initialising prekey upload window (legacy counter = 1, MAX(key_id) = 0)"),
        1u);
    EXPECT_EQ(bench.logged(
                  Level::Debug,
                  "Successfully uploaded 50 pre-keys (0 reused from the window) starting from 1."),
              1u);

    // Every key the service holds is the public half of the stored, now uploaded, record.
    const auto held = bench.desk->held();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->registration_id, bench.device().registration_id);
    EXPECT_EQ(held->identity, bench.device().identity_key.public_key.bytes());
    EXPECT_EQ(held->signed_id, bench.device().signed_pre_key_id);
    ASSERT_EQ(bench.backend->prekeys.size(), 50u);
    for (const auto& [id, stored] : bench.backend->prekeys) {
        EXPECT_TRUE(stored.second) << id;
        auto record = corvana_signal::PreKeyRecordStructure::decode(stored.first);
        ASSERT_TRUE(record);
        EXPECT_EQ(*record->public_key, std::vector<std::uint8_t>(held->pre_keys.at(id).begin(),
                                                                 held->pre_keys.at(id).end()));
    }
    EXPECT_TRUE(bench.desk->violations().empty());
}

TEST(PreKeyUpload, CountsOutOfRangeAreClamped) {
    KeyBench bench;
    ASSERT_TRUE(bench.upload(3));
    EXPECT_EQ(bench.last_upload_ids().size(), 5u);
    EXPECT_EQ(bench.logged(Level::Warn, "wanted_pre_key_count 3 out of range, clamped to 5"), 1u);
    ASSERT_TRUE(bench.upload(100000));
    EXPECT_EQ(bench.last_upload_ids().size(), 65535u);
    EXPECT_EQ(
        bench.logged(Level::Warn, "wanted_pre_key_count 100000 out of range, clamped to 65535"),
        1u);
}

TEST(PreKeyUpload, ReusesTheWindowBeforeMakingKeys) {
    struct Case {
        std::uint32_t window_end;
        std::vector<std::uint32_t> ids;
        std::uint32_t next, first;
    };
    const Case cases[] = {
        {130, id_range(100, 150), 150, 150},
        {200, id_range(100, 150), 200, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window_end);
        KeyBench bench;
        bench.store_keys(100, c.window_end);
        const auto window_keys = bench.backend->prekeys;
        bench.set_counters(c.window_end, 100);
        ASSERT_TRUE(bench.upload(50));
        EXPECT_EQ(bench.last_upload_ids(), c.ids);
        EXPECT_EQ(bench.device().next_pre_key_id, c.next);
        EXPECT_EQ(bench.device().first_unupload_pre_key_id, c.first);
        // Reused keys are the stored ones, not new ones under the same ids.
        for (const auto& [id, stored] : window_keys)
            EXPECT_EQ(bench.backend->prekeys.at(id).first, stored.first);
    }
}

TEST(PreKeyUpload, UndecodableWindowRecordsAreSkipped) {
    KeyBench bench;
    bench.store_keys(100, 130);
    bench.backend->prekeys[105].first = {0x12, 0x05, 1, 2};  // public key of 5 bytes
    bench.backend->prekeys[106].first = {0x08, 0x6A};        // no public key
    bench.backend->prekeys[107].first = {0xFF};              // not a record
    bench.set_counters(130, 100);
    ASSERT_TRUE(bench.upload(50));
    auto ids = bench.last_upload_ids();
    EXPECT_EQ(ids.size(), 47u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 105u) + std::count(ids.begin(), ids.end(), 107u),
              0);
    EXPECT_EQ(bench.logged(Level::Warn,
                           "skipping undecodable prekey record 106: record missing public key"),
              1u);
    EXPECT_EQ(bench.device().next_pre_key_id, 150u);
    EXPECT_EQ(bench.device().first_unupload_pre_key_id, 150u);
}

TEST(PreKeyUpload, WhollyMissingWindow) {
    {
        KeyBench bench;
        bench.set_counters(200, 100);
        ASSERT_TRUE(bench.upload(50, true));
        EXPECT_EQ(bench.logged(Level::Warn,
                               "prekey window [100, 200) fully missing; collapsed, regenerating"),
                  1u);
        EXPECT_EQ(bench.last_upload_ids(), id_range(200, 250));
        EXPECT_EQ(bench.device().next_pre_key_id, 250u);
        EXPECT_EQ(bench.device().first_unupload_pre_key_id, 250u);
    }
    {
        KeyBench bench;
        bench.set_counters(200, 100);
        auto failed = bench.upload(50, false);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().to_string(), "no prekey available to upload");
        EXPECT_EQ(bench.device().next_pre_key_id, 200u);
        EXPECT_EQ(bench.device().first_unupload_pre_key_id, 200u);
        EXPECT_EQ(bench.desk->requests(Exchange::Upload), 0u);
    }
}

TEST(PreKeyUpload, FailedRequestAbandonsItsIds) {
    KeyBench bench;
    bench.desk->fail_next(Exchange::Upload, 500);
    auto failed = bench.upload(50);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(bench.device().server_has_prekeys);
    EXPECT_EQ(bench.device().first_unupload_pre_key_id, 51u);
    ASSERT_TRUE(bench.upload(50));
    EXPECT_EQ(bench.last_upload_ids(), id_range(51, 101));
}

TEST(PreKeyUpload, StoreAndFlushFailuresFailTheUpload) {
    const corvana_core::StoreError broken =
        corvana_core::StoreError{corvana_core::StoreError::Validation{"disk gone"}};
    struct Case {
        const char* operation;
        std::size_t nth;
        const char* text;
    };
    const Case cases[] = {
        {"get_prekey_id_bounds", 1, "failed to read the highest stored prekey id"},
        {"store_prekeys_batch", 1, "failed to store new prekeys"},
        {"save_device_data", 1, "failed to flush prekey watermarks"},
        {"save_device_data", 2, "failed to flush abandon watermark"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        KeyBench bench;
        bench.backend->fail_nth(c.operation, c.nth, broken);
        auto failed = bench.upload(50);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().to_string(), c.text);
        EXPECT_EQ(bench.desk->requests(Exchange::Upload), 0u);
    }
    // A failed mark is only a warning.
    KeyBench bench;
    bench.backend->fail_nth("mark_prekeys_uploaded", 1, broken);
    ASSERT_TRUE(bench.upload(50));
    EXPECT_TRUE(bench.device().server_has_prekeys);
}

TEST(PreKeyUploadRetry, BacksOffWithoutHoldingTheLock) {
    KeyBench bench;
    bench.desk->fail_every(Exchange::Upload, 500);
    std::optional<prekeys::Result> outcome;
    bench.start_forced_upload(outcome);
    bench.runtime.run_until_idle();
    EXPECT_EQ(bench.desk->requests(Exchange::Upload), 1u);
    // Waiting out each back-off: 1, 2, 3 and 5 seconds.
    const int waits[] = {1, 2, 3, 5};
    for (std::size_t i = 0; i < 4; ++i) {
        // A retry receipt gets the lock while the upload waits.
        EXPECT_TRUE(bench.lock.try_lock().has_value());
        bench.runtime.advance(std::chrono::seconds(waits[i]) - std::chrono::milliseconds(1));
        EXPECT_EQ(bench.desk->requests(Exchange::Upload), i + 1);
        bench.runtime.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(bench.desk->requests(Exchange::Upload), i + 2);
    }
    bench.desk->clear_failures();
    bench.runtime.advance(std::chrono::seconds(8));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome);
    EXPECT_EQ(bench.logged(Level::Info, "Pre-key upload succeeded"), 1u);
    EXPECT_TRUE(bench.device().server_has_prekeys);
}

TEST(PreKeyUploadRetry, HeldLockDoesNotStarveOthers) {
    KeyBench bench;
    bench.desk->fail_next(Exchange::Upload, 503);
    std::optional<prekeys::Result> outcome;
    bench.start_forced_upload(outcome);
    bench.runtime.run_until_idle();
    // Another upload takes the lock during the back-off and succeeds; the retry then stops.
    ASSERT_TRUE(bench.upload(20));
    bench.runtime.advance(std::chrono::seconds(1));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome);
    EXPECT_EQ(bench.desk->uploads().size(), 1u);
}

TEST(PreKeyUploadRetry, LostConnectionEndsTheRetry) {
    KeyBench bench;
    bench.desk->fail_every(Exchange::Upload, 500);
    std::optional<prekeys::Result> outcome;
    bench.start_forced_upload(outcome);
    bench.runtime.run_until_idle();
    bench.connected = false;
    bench.runtime.advance(std::chrono::seconds(1));
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().to_string(), "Connection lost during pre-key upload retry");
    EXPECT_FALSE(bench.lock.is_locked());
}

TEST(PreKeyUploadRetry, NothingToDoUnlessForcedWhenTheServerHasKeys) {
    KeyBench bench;
    bench.runtime.block_on(bench.persistence->modify_device(
        [](corvana_core::Device& d) { d.server_has_prekeys = true; }));
    EXPECT_TRUE(bench.runtime.block_on(
        prekeys::upload_prekeys_if_needed(bench.services, bench.lock, std::nullopt, false)));
    EXPECT_EQ(bench.desk->requests(Exchange::Upload), 0u);
    EXPECT_TRUE(bench.runtime.block_on(
        prekeys::upload_prekeys_if_needed(bench.services, bench.lock, std::nullopt, true)));
    EXPECT_EQ(bench.desk->requests(Exchange::Upload), 1u);
}

}  // namespace
}  // namespace corvana::testing
