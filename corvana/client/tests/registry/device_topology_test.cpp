#include "corvana/registry/device_topology.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_binary/keyed_hash.hpp"

namespace corvana {
namespace {

std::vector<std::uint64_t> keys(std::initializer_list<std::string_view> users) {
    return DeviceTopology::keys_of(users);
}

TEST(DeviceTopology, ChecksOnlyChangesAfterTheGeneration) {
    DeviceTopology topology;
    const auto start = topology.generation();
    EXPECT_TRUE(topology.unchanged_since(start, keys({"a", "b"})));

    // An empty change raises the generation and leaves no entry.
    topology.record_change(std::vector<std::uint64_t>{});
    EXPECT_EQ(topology.generation(), start + 1);
    EXPECT_EQ(topology.entry_count(), 0u);
    EXPECT_TRUE(topology.unchanged_since(start, keys({"a"})));

    topology.record_change(keys({"a"}));
    const auto after_a = topology.generation();
    topology.record_change(keys({"b"}));
    EXPECT_FALSE(topology.unchanged_since(start, keys({"b"})));
    EXPECT_FALSE(topology.unchanged_since(start, keys({"a", "c"})));
    EXPECT_TRUE(topology.unchanged_since(start, keys({"c"})));
    // Only entries newer than the generation count.
    EXPECT_TRUE(topology.unchanged_since(after_a, keys({"a"})));
    EXPECT_FALSE(topology.unchanged_since(after_a, keys({"b"})));
    EXPECT_TRUE(topology.unchanged_since(topology.generation(), keys({"a", "b"})));
}

TEST(DeviceTopology, KeysAreHashedSortedAndUnique) {
    const auto built = keys({"b", "a", "b"});
    ASSERT_EQ(built.size(), 2u);
    EXPECT_LT(built[0], built[1]);
    EXPECT_EQ(built, keys({"a", "b"}));
}

std::vector<std::uint64_t> numbered(std::size_t count, std::size_t offset) {
    std::vector<std::string> users;
    for (std::size_t i = 0; i < count; ++i) users.push_back("user" + std::to_string(offset + i));
    std::vector<std::string_view> views(users.begin(), users.end());
    return DeviceTopology::keys_of(views);
}

TEST(DeviceTopology, EvictsByKeyBudget) {
    DeviceTopology topology;
    const auto start = topology.generation();
    // Exactly the budget: nothing goes.
    topology.record_change(numbered(2048, 0));
    topology.record_change(numbered(2048, 2048));
    EXPECT_EQ(topology.total_keys(), 4096u);
    EXPECT_EQ(topology.entry_count(), 2u);
    EXPECT_TRUE(topology.unchanged_since(start, numbered(1, 10'000)));

    // One key more: the oldest entry goes, and a check from before it fails whatever the keys.
    const auto before_third = topology.generation();
    topology.record_change(numbered(1, 5000));
    EXPECT_EQ(topology.entry_count(), 2u);
    EXPECT_EQ(topology.total_keys(), 2049u);
    EXPECT_EQ(topology.evicted_through(), start + 1);
    EXPECT_FALSE(topology.unchanged_since(start, numbered(1, 10'000)));
    EXPECT_TRUE(topology.unchanged_since(before_third, numbered(1, 10'000)));

    // A single change larger than the budget is appended and evicted at once.
    topology.record_change(numbered(5000, 20'000));
    EXPECT_EQ(topology.entry_count(), 0u);
    EXPECT_EQ(topology.total_keys(), 0u);
    EXPECT_EQ(topology.evicted_through(), topology.generation());
    EXPECT_TRUE(topology.unchanged_since(topology.generation(), numbered(1, 20'000)));
}

std::vector<std::string> user_texts(std::size_t count, std::size_t offset) {
    std::vector<std::string> users;
    for (std::size_t i = 0; i < count; ++i) users.push_back("user" + std::to_string(offset + i));
    return users;
}

TEST(DeviceTopology, BumpLogsEachUserTextOnceByItsKeyedHash) {
    DeviceTopology topology;
    const auto start = topology.generation();
    topology.bump({"15550001", "900", "15550001"});
    EXPECT_EQ(topology.generation(), start + 1);
    EXPECT_EQ(topology.entry_count(), 1u);
    EXPECT_EQ(topology.total_keys(), 2u);
    // The process's SipHash-1-3 keys over the text and a closing 0xFF byte.
    const std::uint64_t key = corvana_binary::keyed_text_hash("900");
    EXPECT_FALSE(topology.unchanged_since(start, std::vector<std::uint64_t>{key}));
    EXPECT_TRUE(topology.unchanged_since(start, keys({"9000", "1555000"})));

    // An empty bump only raises the generation.
    topology.bump(std::span<const std::string>{});
    EXPECT_EQ(topology.generation(), start + 2);
    EXPECT_EQ(topology.entry_count(), 1u);
    EXPECT_TRUE(topology.unchanged_since(start + 1, keys({"900"})));
}

TEST(DeviceTopology, BumpBoundAndFloor) {
    DeviceTopology topology;
    const auto start = topology.generation();
    // 4096 hashes in total stay, over any number of entries.
    topology.bump(user_texts(4000, 0));
    topology.bump(user_texts(96, 4000));
    EXPECT_EQ(topology.total_keys(), 4096u);
    EXPECT_EQ(topology.evicted_through(), 0u);
    EXPECT_TRUE(topology.unchanged_since(start, keys({"nobody"})));

    // One more hash drops the oldest entry and lifts the floor to its generation.
    topology.bump({"late"});
    EXPECT_EQ(topology.entry_count(), 2u);
    EXPECT_EQ(topology.total_keys(), 97u);
    EXPECT_EQ(topology.evicted_through(), start + 1);
    EXPECT_FALSE(topology.unchanged_since(start, keys({"nobody"})));
    EXPECT_TRUE(topology.unchanged_since(start + 1, keys({"nobody"})));

    // One bump of 5000 users drops everything, itself included.
    const auto before = topology.generation();
    topology.bump(user_texts(5000, 10'000));
    EXPECT_EQ(topology.entry_count(), 0u);
    EXPECT_EQ(topology.total_keys(), 0u);
    EXPECT_EQ(topology.evicted_through(), topology.generation());
    EXPECT_FALSE(topology.unchanged_since(before, keys({"nobody"})));
    EXPECT_TRUE(topology.unchanged_since(topology.generation(), keys({"user10000"})));
}

}  // namespace
}  // namespace corvana
