#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_core/appstate/key_cache.hpp"
#include "corvana_core/zip/zip_writer.hpp"

namespace corvana_core {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

struct FakeKeys {
    int generation;
};

TEST(AppStateKeyCache, KeepsTheLatest32ByInsertion) {
    appstate::KeyMap<FakeKeys> cache;
    EXPECT_EQ(appstate::key_map_get(cache, bytes("nothing")), nullptr);
    for (int i = 1; i <= 33; ++i)
        appstate::key_map_insert(cache, bytes("id" + std::to_string(i)),
                                 std::make_shared<const FakeKeys>(i));
    EXPECT_EQ(appstate::key_map_get(cache, bytes("id1")), nullptr);
    for (int i = 2; i <= 33; ++i) {
        auto keys = appstate::key_map_get(cache, bytes("id" + std::to_string(i)));
        ASSERT_NE(keys, nullptr) << i;
        EXPECT_EQ(keys->generation, i);
    }

    // Replacing keeps the id's place: id2 is still the next to go, even after being read.
    auto old = appstate::key_map_get(cache, bytes("id2"));
    appstate::key_map_insert(cache, bytes("id2"), std::make_shared<const FakeKeys>(200));
    EXPECT_EQ(appstate::key_map_get(cache, bytes("id2"))->generation, 200);
    EXPECT_EQ(old->generation, 2);  // a reader's keys outlive their replacement
    appstate::key_map_insert(cache, bytes("id34"), std::make_shared<const FakeKeys>(34));
    EXPECT_EQ(appstate::key_map_get(cache, bytes("id2")), nullptr);
    EXPECT_NE(appstate::key_map_get(cache, bytes("id3")), nullptr);
    EXPECT_EQ(cache.by_id.size(), 32u);
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(ZipWriter, Crc32KnownAnswers) {
    EXPECT_EQ(zip::crc32(bytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(zip::crc32(bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
    EXPECT_EQ(zip::crc32({}), 0u);
}

TEST(ZipWriter, StoredEntriesOneAfterAnother) {
    zip::ZipWriter writer;
    ASSERT_TRUE(zip::add_stored_entry(writer, bytes("a.webp"), bytes("123456789")));
    ASSERT_TRUE(zip::add_stored_entry(writer, bytes("empty"), {}));
    const Bytes& z = writer.archive;

    const Bytes first_header = {0x50, 0x4B, 0x03, 0x04, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x26,
                                0x39, 0xF4, 0xCB, 9,    0,  0, 0, 9, 0, 0, 0, 6, 0, 0, 0};
    ASSERT_GE(z.size(), 30u);
    EXPECT_EQ(Bytes(z.begin(), z.begin() + 30), first_header);
    EXPECT_EQ(Bytes(z.begin() + 30, z.begin() + 45), bytes("a.webp123456789"));

    ASSERT_EQ(writer.entries.size(), 2u);
    EXPECT_EQ(writer.entries[0].name, "a.webp");
    EXPECT_EQ(writer.entries[0].offset, 0u);
    EXPECT_EQ(writer.entries[0].crc32, 0xCBF43926u);
    EXPECT_EQ(writer.entries[1].offset, 45u);
    EXPECT_EQ(writer.entries[1].crc32, 0u);
    EXPECT_EQ(writer.entries[1].size, 0u);
    EXPECT_EQ(le32(z, 45 + 14), 0u);  // CRC
    EXPECT_EQ(le32(z, 45 + 18), 0u);  // sizes
    EXPECT_EQ(z.size(), 45u + 30 + 5);
}

TEST(ZipWriter, RefusesWhatTheHeaderCannotHold) {
    zip::ZipWriter writer;
    const Bytes long_name(65536, 'n');
    EXPECT_FALSE(zip::add_stored_entry(writer, long_name, bytes("x")));
    EXPECT_TRUE(writer.archive.empty());
    EXPECT_TRUE(writer.entries.empty());
    EXPECT_TRUE(zip::add_stored_entry(writer, Bytes(65535, 'n'), bytes("x")));
}

}  // namespace
}  // namespace corvana_core
