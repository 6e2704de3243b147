#include "corvana_proto/size_cache.hpp"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace corvana_proto {
namespace {

TEST(SizeCache, PreOrderSlotsComeBackInOrder) {
    // A size pass over a tree of 40 nested records: each record reserves its slot, lets its
    // children reserve theirs, and only then learns its own size.
    SizeCache cache;
    std::vector<std::uint32_t> sizes_by_slot;
    std::uint32_t made = 0;
    std::function<std::uint32_t(int)> visit = [&](int depth) -> std::uint32_t {
        const std::uint32_t slot = cache.reserve();
        EXPECT_EQ(slot, made);
        ++made;
        sizes_by_slot.push_back(0);
        std::uint32_t size = 1000 + slot;
        for (int child = 0; child < 3 && depth < 3 && made < 40; ++child) size += visit(depth + 1);
        cache.set(slot, size);
        sizes_by_slot[slot] = size;
        return size;
    };
    while (made < 40) visit(0);
    ASSERT_EQ(cache.reserved(), 40u);

    for (std::uint32_t slot = 0; slot < 40; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(cache.next(), sizes_by_slot[slot]);
    }
    EXPECT_EQ(cache.consumed(), 40u);
}

TEST(SizeCache, SpillStorageOnlyFromTheSeventeenthSlot) {
    SizeCache cache;
    for (int i = 0; i < 16; ++i) cache.reserve();
    EXPECT_EQ(cache.spill_capacity(), 0u);
    EXPECT_EQ(cache.reserve(), 16u);
    EXPECT_EQ(cache.spill_capacity(), 4u);  // at least four
    for (int i = 0; i < 4; ++i) cache.reserve();
    EXPECT_EQ(cache.spill_capacity(), 8u);  // then doubling
    cache.set(16, 123);
    cache.set(20, 456);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(cache.next(), 0u);
    EXPECT_EQ(cache.next(), 123u);
    for (int i = 0; i < 3; ++i) cache.next();
    EXPECT_EQ(cache.next(), 456u);
}

TEST(SizeCacheDeathTest, TakingMoreSlotsThanReservedIsFatal) {
    SizeCache cache;
    cache.set(cache.reserve(), 5);
    cache.set(cache.reserve(), 6);
    cache.next();
    cache.next();
    EXPECT_DEATH(cache.next(),
                 "SizeCache cursor overrun: write_to consumed 3 slots but compute_size produced 2");
}

TEST(SizeCacheDeathTest, AWritePassThatWroteAnotherLengthIsFatal) {
    SizeCache cache;
    cache.set(cache.reserve(), 2);
    cache.next();
    cache.check_written(4, 4);
    EXPECT_DEATH(cache.check_written(3, 4),
                 "write_to wrote 3 bytes and consumed 1 slots but compute_size counted 4 bytes "
                 "and produced 1 slots");
}

TEST(SizeCacheDeathTest, SettingAnUnreservedSlotIsFatal) {
    SizeCache cache;
    EXPECT_DEATH(cache.set(0, 1), "SizeCache slot 0 set but compute_size reserved only 0 slots");
}

TEST(EncodeCheck, TwoGibibytesOrMoreIsAnError) {
    const SizeCache cache;
    EXPECT_TRUE(check_encode(0, cache));
    EXPECT_TRUE(check_encode(2147483647u, cache));
    for (std::uint32_t size : {2147483648u, 4294967295u}) {
        auto checked = check_encode(size, cache);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), EncodeError::too_large(size));
    }
}

TEST(EncodeCheck, ATextThatIsNotUtf8IsAnError) {
    SizeCache cache;
    cache.note_invalid_text();
    auto checked = check_encode(3, cache);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), EncodeError::invalid_utf8());
    EXPECT_EQ(checked.error().to_string(), "a text field to encode is not valid UTF-8");
}

}  // namespace
}  // namespace corvana_proto
