#include <gtest/gtest.h>

#include "corvana_core/store/app_state_store.hpp"
#include "mivo_test_service/bytes.hpp"

namespace {

using namespace corvana_core;
using mivo_test_service::hex_vector;
using mivo_test_service::to_hex;
using Bytes = std::vector<std::uint8_t>;

Bytes repeated(std::uint8_t byte, std::size_t n) {
    return Bytes(n, byte);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(AppStateSyncKeyBlob, EncodingsAndRoundTrips) {
    struct Case {
        const char* name;
        AppStateSyncKey key;
        Bytes encoded;
    };
    const Case cases[] = {
        // Only field 1: 34 bytes for a 32-byte key.
        {"bare key", {repeated(0xAB, 32), {}, 0}, concat({{0x0a, 0x20}, repeated(0xAB, 32)})},
        {"fingerprint and time",
         {repeated(0x01, 32), {0x09, 0x08}, 300},
         concat({{0x0a, 0x20}, repeated(0x01, 32), {0x12, 0x02, 0x09, 0x08, 0x18, 0xac, 0x02}})},
        // A negative time travels as the ten-byte varint of its two's-complement bits.
        {"negative time",
         {repeated(0x02, 32), {}, -1},
         concat({{0x0a, 0x20}, repeated(0x02, 32), hex_vector("18ffffffffffffffffff01")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto encoded = encode_sync_key(c.key);
        ASSERT_TRUE(encoded.has_value());
        EXPECT_EQ(to_hex(*encoded), to_hex(c.encoded));
        auto decoded = decode_sync_key(*encoded);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
        EXPECT_EQ(*decoded, c.key);
    }
}

TEST(AppStateSyncKeyBlob, ReadingIsStandardDecodingWithALengthCheck) {
    const Bytes key = repeated(0x33, 32);
    struct Case {
        const char* name;
        Bytes blob;
        bool decodes;
        std::string error;  // checked when not empty
    };
    const Case cases[] = {
        {"fields out of order, unknown ones skipped",
         concat({{0x18, 0x05, 0x28, 0x07, 0x3d, 1, 2, 3, 4}, {0x0a, 0x20}, key}), true, ""},
        {"a repeated field replaces the earlier one", concat({{0x0a, 0x01, 0x00, 0x0a, 0x20}, key}),
         true, ""},
        {"a skipped group", concat({{0x0a, 0x20}, key, {0x33, 0x08, 0x01, 0x34}}), true, ""},
        {"16-byte key", concat({{0x0a, 0x10}, repeated(1, 16)}), false,
         "app_state_sync_key.key_data: expected 32 bytes, got 16"},
        {"empty blob", {}, false, "app_state_sync_key.key_data: expected 32 bytes, got 0"},
        {"truncated", concat({{0x0a, 0x20}, repeated(1, 31)}), false, ""},
        {"wire type 6", concat({{0x0a, 0x20}, key, {0x0e}}), false, ""},
        {"field number 0", concat({{0x02, 0x00, 0x0a, 0x20}, key}), false, ""},
        {"key as a varint", {0x08, 0x01}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_sync_key(c.blob);
        ASSERT_EQ(decoded.has_value(), c.decodes) << (decoded ? "" : decoded.error().to_string());
        if (c.decodes) {
            EXPECT_EQ(decoded->key_data, key);
        } else if (!c.error.empty()) {
            EXPECT_EQ(decoded.error().to_string(), c.error);
        }
    }
}

TEST(HashStateBlob, EncodingsOfTheEdgeCases) {
    HashState empty;
    empty.hash.fill(0x5a);
    auto encoded = encode_hash_state(empty);
    ASSERT_TRUE(encoded.has_value());
    // Only the hash, with its two-byte length prefix.
    ASSERT_EQ(encoded->size(), 131u);
    EXPECT_EQ(to_hex(std::span(*encoded).first(3)), "128001");

    HashState entry;
    entry.entry_map[""] = {};
    encoded = encode_hash_state(entry);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(to_hex(std::span(*encoded).subspan(131)), "1a040a001200");
    auto decoded = decode_hash_state(*encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, entry);

    HashState full;
    full.version = 300;
    full.hash.fill(0x01);
    full.entry_map["a"] = {0x01};
    full.entry_map["b"] = {};
    full.lthash_diverged = true;
    full.flag_5 = true;
    encoded = encode_hash_state(full);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(to_hex(std::span(*encoded).first(2)), "08ac");
    EXPECT_EQ(to_hex(std::span(*encoded).last(4)), "20012801");
    decoded = decode_hash_state(*encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, full);
}

TEST(HashStateBlob, ReadingAcceptsAnyOrderAndRefusesBrokenBlobs) {
    const Bytes hash_field = concat({{0x12, 0x80, 0x01}, repeated(0x07, 128)});
    struct Case {
        const char* name;
        Bytes blob;
        bool decodes;
        std::string error;
    };
    const Case cases[] = {
        {"markers before the hash, any non-zero value",
         concat({{0x20, 0x05, 0x28, 0x02, 0x08, 0x02}, hash_field}), true, ""},
        {"a key twice keeps the last value",
         concat({hash_field, hex_vector("1a060a016b120101"), hex_vector("1a060a016b120102")}), true,
         ""},
        {"127-byte hash", concat({{0x12, 0x7f}, repeated(0x07, 127)}), false,
         "hash_state.hash: expected 128 bytes, got 127"},
        {"no hash", {0x08, 0x01}, false, "hash_state.hash: expected 128 bytes, got 0"},
        {"entry key not UTF-8", concat({hash_field, hex_vector("1a030a01ff")}), false, ""},
        {"hash as a varint", {0x10, 0x01}, false, ""},
        {"truncated entry", concat({hash_field, hex_vector("1a050a016b")}), false, ""},
        {"wire type 7", concat({hash_field, {0x0f}}), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_hash_state(c.blob);
        ASSERT_EQ(decoded.has_value(), c.decodes) << (decoded ? "" : decoded.error().to_string());
        if (!c.decodes && !c.error.empty()) {
            EXPECT_EQ(decoded.error().to_string(), c.error);
        }
    }
    auto markers = decode_hash_state(cases[0].blob);
    EXPECT_EQ(markers->version, 2u);
    EXPECT_TRUE(markers->lthash_diverged);
    EXPECT_TRUE(markers->flag_5);
    auto twice = decode_hash_state(cases[1].blob);
    EXPECT_EQ(twice->entry_map.at("k"), Bytes{0x02});
}

TEST(HashStateBlob, AKeyThatCouldNotBeReadBackIsNotWritten) {
    HashState state;
    state.entry_map[std::string("\xff")] = {};
    EXPECT_FALSE(encode_hash_state(state).has_value());
}

}  // namespace
