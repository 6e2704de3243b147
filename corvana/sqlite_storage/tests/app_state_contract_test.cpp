// What every store of app-state records promises, run on the SQLite store and on the in-memory
// one.

#include <gtest/gtest.h>

#include "backend_harness.hpp"

namespace corvana_sqlite_storage::testing {
namespace {

using corvana_core::AppStateMutationMac;
using corvana_core::AppStateSyncKey;
using corvana_core::HashState;
using corvana_core::IndexMac;

Blob filled(std::uint8_t byte, std::size_t n) {
    return Blob(n, byte);
}

IndexMac index_mac(std::uint32_t i) {
    IndexMac mac{};
    mac[0] = static_cast<std::uint8_t>(i >> 24);
    mac[1] = static_cast<std::uint8_t>(i >> 16);
    mac[2] = static_cast<std::uint8_t>(i >> 8);
    mac[3] = static_cast<std::uint8_t>(i);
    mac[31] = 0x5a;
    return mac;
}
Blob index_bytes(std::uint32_t i) {
    const auto mac = index_mac(i);
    return Blob(mac.begin(), mac.end());
}

HashState state_at(std::uint64_t version) {
    HashState state;
    state.version = version;
    state.hash.fill(static_cast<std::uint8_t>(version));
    state.entry_map["regular"] = {1, 2};
    state.entry_map[""] = {};
    state.lthash_diverged = version % 2 == 1;
    return state;
}

template <class B>
class AppStateContract : public ::testing::Test {
  protected:
    B b;
};
TYPED_TEST_SUITE(AppStateContract, Backends, BackendNames);

TYPED_TEST(AppStateContract, SyncKeysRoundTripAndBrokenOnesReadAsAbsent) {
    auto& b = this->b;
    auto& s = b.backend();
    EXPECT_EQ(b.run(s.get_sync_key({1})).value(), std::nullopt);
    const AppStateSyncKey bare{filled(7, 32), {}, 0};
    ASSERT_TRUE(b.run(s.set_sync_key({1}, bare)));
    EXPECT_EQ(b.run(s.get_sync_key({1})).value(), bare);
    const AppStateSyncKey full{filled(8, 32), {0, 1}, -5};
    ASSERT_TRUE(b.run(s.set_sync_key({1}, full)));
    EXPECT_EQ(b.run(s.get_sync_key({1})).value(), full);

    b.plant_sync_key({2}, AppStateSyncKey{}.key_data);  // empty blob
    b.plant_sync_key({3}, Blob{0x0a, 0x10});            // truncated
    b.plant_sync_key({4}, *corvana_core::encode_sync_key({filled(1, 16), {}, 0}));
    for (std::uint8_t id : {2, 3, 4}) {
        SCOPED_TRACE(int(id));
        EXPECT_EQ(b.run(s.get_sync_key({id})).value(), std::nullopt);
        EXPECT_TRUE(b.has_sync_key_row({id}));  // read as absent, never removed
    }
}

TYPED_TEST(AppStateContract, TheLatestKeyIdIsTheGreatestWholeOne) {
    const Blob whole = *corvana_core::encode_sync_key({filled(1, 32), {}, 0});
    const Blob short_key = *corvana_core::encode_sync_key({filled(1, 16), {}, 0});
    struct Case {
        const char* name;
        std::vector<std::pair<Blob, Blob>> keys;
        std::optional<Blob> expected;
    };
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"bytes compare from the start",
         {{{0x00, 0x02}, whole}, {{0x00, 0x01, 0xff}, whole}},
         Blob{0x00, 0x02}},
        {"a prefix sorts first", {{{0x01}, whole}, {{0x01, 0x00}, whole}}, Blob{0x01, 0x00}},
        {"bytes are unsigned", {{{0x7f}, whole}, {{0x80}, whole}}, Blob{0x80}},
        {"a damaged newest is passed over",
         {{{0x05}, short_key}, {{0x04}, {}}, {{0x03}, whole}},
         Blob{0x03}},
        {"only damaged keys", {{{0x05}, short_key}, {{0x06}, {0x0a}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TypeParam b;
        for (const auto& [id, blob] : c.keys) b.plant_sync_key(id, blob);
        EXPECT_EQ(b.run(b.backend().get_latest_sync_key_id()).value(), c.expected);
    }
}

TYPED_TEST(AppStateContract, VersionsAreStoredWholeAndForgottenAlone) {
    auto& b = this->b;
    auto& s = b.backend();
    EXPECT_EQ(b.run(s.get_app_state_version("regular")).value(), std::nullopt);
    ASSERT_TRUE(b.run(s.set_app_state_version("regular", state_at(1))));
    ASSERT_TRUE(b.run(s.set_app_state_version("regular", state_at(2))));
    EXPECT_EQ(b.run(s.get_app_state_version("regular")).value(), state_at(2));
    // Names differing in case are other collections.
    EXPECT_EQ(b.run(s.get_app_state_version("Regular")).value(), std::nullopt);

    ASSERT_TRUE(b.run(s.put_app_state_mutation_macs("regular", 2, {{index_bytes(1), {9}}})));
    ASSERT_TRUE(b.run(s.delete_app_state_version("regular")));
    ASSERT_TRUE(b.run(s.delete_app_state_version("never")));
    EXPECT_EQ(b.run(s.get_app_state_version("regular")).value(), std::nullopt);
    EXPECT_EQ(b.run(s.get_app_state_mutation_mac("regular", index_bytes(1))).value(), Blob{9});

    Blob short_hash = {0x12, 0x7f};
    short_hash.resize(2 + 127, 0x01);
    b.plant_version("critical_block", short_hash);
    b.plant_version("regular_low", {0x08, 0x01});
    EXPECT_EQ(b.run(s.get_app_state_version("critical_block")).value(), std::nullopt);
    EXPECT_EQ(b.run(s.get_app_state_version("regular_low")).value(), std::nullopt);
}

TYPED_TEST(AppStateContract, ValueMacsAreKeptPerCollectionAndIndex) {
    auto& b = this->b;
    auto& s = b.backend();
    ASSERT_TRUE(b.run(s.put_app_state_mutation_macs("regular", 3, {})));
    ASSERT_TRUE(b.run(s.put_app_state_mutation_macs(
        "regular", 3,
        {{index_bytes(1), {1}}, {index_bytes(2), {2}}, {index_bytes(1), {3}}, {{0xaa}, {4}}})));
    EXPECT_EQ(b.run(s.get_app_state_mutation_mac("regular", index_bytes(1))).value(), Blob{3});
    EXPECT_EQ(b.run(s.get_app_state_mutation_mac("regular", {0xaa})).value(), Blob{4});
    EXPECT_EQ(b.run(s.get_app_state_mutation_mac("regular_low", index_bytes(1))).value(),
              std::nullopt);
    EXPECT_EQ(b.mac_version("regular", index_bytes(2)), 3);

    // Putting again replaces the value MAC and the version, one row per index MAC.
    ASSERT_TRUE(b.run(
        s.put_app_state_mutation_macs("regular", 0xfffffffffffffff0u, {{index_bytes(2), {5}}})));
    EXPECT_EQ(b.run(s.get_app_state_mutation_mac("regular", index_bytes(2))).value(), Blob{5});
    EXPECT_EQ(b.mac_version("regular", index_bytes(2)),
              static_cast<std::int64_t>(0xfffffffffffffff0u));

    auto found = b.run(s.get_app_state_mutation_macs_batch(
                           "regular", {index_mac(1), index_mac(7), index_mac(2), index_mac(1)}))
                     .value();
    EXPECT_EQ(found, (corvana_core::ValueMacMap{{index_mac(1), {3}}, {index_mac(2), {5}}}));
    EXPECT_TRUE(b.run(s.get_app_state_mutation_macs_batch("regular", {})).value().empty());

    ASSERT_TRUE(b.run(s.delete_app_state_mutation_macs("regular", {})));
    ASSERT_TRUE(
        b.run(s.delete_app_state_mutation_macs("regular", {index_bytes(1), index_bytes(99)})));
    EXPECT_EQ(b.run(s.get_app_state_mutation_mac("regular", index_bytes(1))).value(), std::nullopt);
    EXPECT_EQ(b.run(s.get_app_state_mutation_mac("regular", index_bytes(2))).value(), Blob{5});
}

TYPED_TEST(AppStateContract, APatchIsRecordedWhole) {
    auto& b = this->b;
    auto& s = b.backend();
    ASSERT_TRUE(b.run(s.put_app_state_mutation_macs(
        "regular", 1, {{index_bytes(1), {1}}, {index_bytes(2), {2}}})));
    ASSERT_TRUE(b.run(s.commit_app_state_patch("regular", state_at(1), {}, {})));
    EXPECT_EQ(b.run(s.get_app_state_version("regular")).value(), state_at(1));

    // Removed and set by one patch: stored, with the new value MAC at the state's version.
    ASSERT_TRUE(
        b.run(s.commit_app_state_patch("regular", state_at(4), {index_bytes(1), index_bytes(2)},
                                       {{index_bytes(2), {22}}, {index_bytes(3), {33}}})));
    EXPECT_EQ(b.run(s.get_app_state_version("regular")).value(), state_at(4));
    EXPECT_EQ(b.run(s.get_app_state_mutation_mac("regular", index_bytes(1))).value(), std::nullopt);
    EXPECT_EQ(b.run(s.get_app_state_mutation_mac("regular", index_bytes(2))).value(), Blob{22});
    EXPECT_EQ(b.mac_version("regular", index_bytes(2)), 4);
    EXPECT_EQ(b.mac_version("regular", index_bytes(3)), 4);
}

TYPED_TEST(AppStateContract, ClearingACollectionLeavesEverythingElse) {
    auto& b = this->b;
    auto& s = b.backend();
    ASSERT_TRUE(b.run(s.set_app_state_version("regular", state_at(2))));
    ASSERT_TRUE(b.run(s.put_app_state_mutation_macs(
        "regular", 2, {{index_bytes(1), {1}}, {index_bytes(2), {2}}})));
    ASSERT_TRUE(b.run(s.put_app_state_mutation_macs("regular_low", 2, {{index_bytes(1), {3}}})));
    ASSERT_TRUE(b.run(s.clear_mutation_macs("regular")));
    ASSERT_TRUE(b.run(s.clear_mutation_macs("nothing")));
    EXPECT_TRUE(b.run(s.get_app_state_mutation_macs_batch("regular", {index_mac(1), index_mac(2)}))
                    .value()
                    .empty());
    EXPECT_EQ(b.run(s.get_app_state_mutation_mac("regular_low", index_bytes(1))).value(), Blob{3});
    EXPECT_EQ(b.run(s.get_app_state_version("regular")).value(), state_at(2));
}

TYPED_TEST(AppStateContract, LargeMacBatches) {
    auto& b = this->b;
    auto& s = b.backend();
    std::vector<AppStateMutationMac> macs;
    std::vector<IndexMac> asked;
    for (std::uint32_t i = 0; i < 1200; ++i) {
        macs.push_back({index_bytes(i), {static_cast<std::uint8_t>(i)}});
        asked.push_back(index_mac(i));
    }
    ASSERT_TRUE(b.run(s.put_app_state_mutation_macs("regular", 9, macs)));
    const auto found = b.run(s.get_app_state_mutation_macs_batch("regular", asked)).value();
    ASSERT_EQ(found.size(), 1200u);
    EXPECT_EQ(found.at(index_mac(1199)), Blob{static_cast<std::uint8_t>(1199)});
    std::vector<Blob> removed;
    for (std::uint32_t i = 0; i < 1001; ++i) removed.push_back(index_bytes(i));
    ASSERT_TRUE(b.run(s.delete_app_state_mutation_macs("regular", removed)));
    EXPECT_EQ(b.run(s.get_app_state_mutation_macs_batch("regular", asked)).value().size(), 199u);
}

}  // namespace
}  // namespace corvana_sqlite_storage::testing
