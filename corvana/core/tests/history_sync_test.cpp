#include "corvana_core/history_sync/history_sync.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvana_core::history_sync {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::uint32_t adler32(const Bytes& data) {
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

// `data` as a zlib stream of stored blocks of at most `block` bytes; without the final block and
// the checksum when `terminated` is false, so the stream's end is never seen.
Bytes zlib_stored(const Bytes& data, bool terminated = true, std::size_t block = 65535) {
    Bytes out = {0x78, 0x01};
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(block, data.size() - at);
        const bool last = at + n == data.size();
        out.push_back(last && terminated ? 1 : 0);
        out.push_back(static_cast<std::uint8_t>(n));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(~n));
        out.push_back(static_cast<std::uint8_t>(~n >> 8));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < data.size());
    if (terminated) {
        const std::uint32_t sum = adler32(data);
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(sum >> shift));
    }
    return out;
}

Bytes varint(std::uint64_t v) {
    Bytes out;
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

Bytes delimited(std::uint32_t field, const Bytes& payload) {
    return varint(field << 3 | 2) + varint(payload.size()) + payload;
}

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// A conversation record holding only its id.
Bytes conversation(std::string_view id) {
    return delimited(2, delimited(1, text(id)));
}

struct Scan {
    std::vector<std::tuple<std::uint32_t, std::uint8_t, Bytes>>
        fields;  // number, type, whole bytes
    std::optional<std::string> error;
};

Scan scan(const Bytes& blob, std::size_t capacity = 64, std::size_t growth = 64,
          std::size_t limit = 1 << 20) {
    FieldScanner scanner(corvana_binary::InflateReader(blob, capacity, growth, limit), limit);
    Scan out;
    while (true) {
        auto field = next_field(scanner);
        if (!field) {
            out.error = field.error().to_string();
            return out;
        }
        if (!*field) return out;
        const Field& f = **field;
        EXPECT_EQ(f.bytes.size(), f.total_len);
        out.fields.emplace_back(f.field_number, f.wire_type, Bytes(f.bytes.begin(), f.bytes.end()));
    }
}

TEST(HistorySyncScanner, WalksEveryWireTypeWhole) {
    const Bytes message = varint(1 << 3 | 0) + varint(300) +     // varint
                          varint(2 << 3 | 1) + Bytes(8, 0xAB) +  // fixed64
                          varint(3 << 3 | 5) + Bytes(4, 0xCD) +  // fixed32
                          varint(100000 << 3 | 0) + varint(1) +  // a three-byte key
                          delimited(4, Bytes(1000, 0x55));       // grows the buffer
    // Small blocks and a small buffer: fields are assembled across many inflate steps.
    const Scan s = scan(zlib_stored(message, true, 7), 16, 16);
    ASSERT_FALSE(s.error) << *s.error;
    ASSERT_EQ(s.fields.size(), 5u);
    EXPECT_EQ(std::get<0>(s.fields[0]), 1u);
    EXPECT_EQ(std::get<2>(s.fields[0]), varint(8) + varint(300));
    EXPECT_EQ(std::get<1>(s.fields[1]), 1);
    EXPECT_EQ(std::get<2>(s.fields[1]).size(), 9u);
    EXPECT_EQ(std::get<1>(s.fields[2]), 5);
    EXPECT_EQ(std::get<2>(s.fields[2]).size(), 5u);
    EXPECT_EQ(std::get<0>(s.fields[3]), 100000u);
    EXPECT_EQ(std::get<0>(s.fields[4]), 4u);
    EXPECT_EQ(std::get<2>(s.fields[4]), delimited(4, Bytes(1000, 0x55)));  // ends with the stream
}

TEST(HistorySyncScanner, FieldHeaderAndPayload) {
    const Bytes message = delimited(2, text("abc"));
    const Bytes blob = zlib_stored(message);
    FieldScanner scanner(corvana_binary::InflateReader(blob, 64, 64, 1024), 1024);
    auto field = next_field(scanner);
    ASSERT_TRUE(field && *field);
    EXPECT_EQ((*field)->header_len, 2u);
    EXPECT_EQ((*field)->total_len, 5u);
    EXPECT_EQ(Bytes((*field)->payload().begin(), (*field)->payload().end()), text("abc"));
}

TEST(HistorySyncScanner, Failures) {
    struct Case {
        const char* why;
        Bytes blob;
        std::string error;
        std::size_t limit = 1 << 20;
    };
    const Case cases[] = {
        {"stream end missing", zlib_stored({}, false),
         "Failed to decompress history sync data: zlib stream truncated (missing terminator)"},
        {"field complete, stream end missing", zlib_stored(varint(8) + varint(1), false),
         "Failed to decompress history sync data: zlib stream truncated (missing terminator)"},
        {"ten-byte key ending in 2", zlib_stored(Bytes(9, 0x80) + Bytes{0x02}),
         "Malformed protobuf: truncated or overlong varint"},
        {"key cut off", zlib_stored(Bytes{0x80}),
         "Malformed protobuf: truncated or overlong varint"},
        {"varint value cut off", zlib_stored(Bytes{0x08, 0x80}),
         "Malformed protobuf: truncated or overlong varint"},
        {"group start", zlib_stored(varint(1 << 3 | 3)), "Malformed protobuf: unknown wire type 3"},
        {"wire type 7", zlib_stored(varint(1 << 3 | 7)), "Malformed protobuf: unknown wire type 7"},
        {"fixed64 cut off", zlib_stored(varint(1 << 3 | 1) + Bytes(7, 0)),
         "Malformed protobuf: fixed64 field truncated"},
        {"fixed32 cut off", zlib_stored(varint(1 << 3 | 5) + Bytes(3, 0)),
         "Malformed protobuf: fixed32 field truncated"},
        {"payload cut off", zlib_stored(varint(1 << 3 | 2) + varint(10) + Bytes(9, 0)),
         "Malformed protobuf: length-delimited field truncated"},
        {"length prefix cut off", zlib_stored(varint(1 << 3 | 2) + Bytes{0x80}),
         "Malformed protobuf: truncated or overlong varint"},
        {"span overflows", zlib_stored(varint(1 << 3 | 2) + varint(~std::uint64_t{0})),
         "Malformed protobuf: field span overflows: header=11, len=18446744073709551615"},
        // A declared length beyond what the reader may produce fails before anything is read.
        {"longer than the cap", zlib_stored(varint(1 << 3 | 2) + varint(5000)),
         "Failed to decompress history sync data: decompressed payload exceeds 4096 bytes", 4096},
        {"not zlib at all", Bytes{0x00, 0x01, 0x02},
         "Failed to decompress history sync data: data error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Scan s = scan(c.blob, 64, 64, c.limit);
        ASSERT_TRUE(s.error);
        EXPECT_EQ(*s.error, c.error);
    }
}

TEST(HistorySyncScanner, EmptyMessageEndsAtOnce) {
    const Scan s = scan(zlib_stored({}));
    EXPECT_FALSE(s.error);
    EXPECT_TRUE(s.fields.empty());
}

TEST(HistorySyncDecoder, ConversationsOneByOneThenTheRest) {
    const Bytes sync_type = varint(1 << 3) + varint(2);  // FULL
    const Bytes push_name = delimited(7, delimited(1, text("p1")) + delimited(2, text("Pat")));
    const Bytes salt = delimited(19, text("salt"));
    // The second conversation's record holds a field of wire type 7: it cannot decode.
    const Bytes blob = zlib_stored(sync_type + conversation("c1") + push_name +
                                   delimited(2, Bytes{0x0F}) + conversation("c3") + salt);

    HistorySyncDecoder decoder(blob, 32, 32, 1 << 20);
    std::vector<std::string> ids;
    while (true) {
        auto next = decoder.next_conversation();
        ASSERT_TRUE(next) << next.error().to_string();
        if (!*next) break;
        ids.push_back((*next)->id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"c1", "c3"}));
    EXPECT_EQ(decoder.skipped(), 1u);

    auto rest = decoder.remainder();
    ASSERT_TRUE(rest) << rest.error().to_string();
    EXPECT_EQ(rest->sync_type, corvana_proto::HistorySync::HistorySyncType::FULL);
    EXPECT_TRUE(rest->conversations.empty());
    ASSERT_EQ(rest->push_names.size(), 1u);
    EXPECT_EQ(rest->push_names[0].push_name, "Pat");
    EXPECT_EQ(rest->nct_salt, text("salt"));
}

TEST(HistorySyncDecoder, BlobWithoutConversations) {
    const Bytes blob = zlib_stored(varint(1 << 3) + varint(3) + delimited(19, text("s")));
    HistorySyncDecoder decoder(blob);
    auto first = decoder.next_conversation();
    ASSERT_TRUE(first);
    EXPECT_FALSE(*first);
    auto rest = decoder.remainder();
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->sync_type, corvana_proto::HistorySync::HistorySyncType::RECENT);
    EXPECT_EQ(rest->nct_salt, text("s"));
}

TEST(HistorySyncDecoder, RemainderRefusesUnreadConversations) {
    const Bytes blob = zlib_stored(conversation("a") + conversation("b"));
    HistorySyncDecoder decoder(blob);
    ASSERT_TRUE(decoder.next_conversation());
    auto rest = decoder.remainder();
    ASSERT_FALSE(rest);
    EXPECT_EQ(rest.error().to_string(),
              "remainder() called with unread conversations still in the stream");
    EXPECT_EQ(rest.error().debug_string(), "ConversationsPending");
}

TEST(HistorySyncDecoder, FailuresPassThrough) {
    const Bytes cut = zlib_stored(conversation("a"), false);
    HistorySyncDecoder truncated(cut);
    ASSERT_TRUE(truncated.next_conversation());
    auto end = truncated.next_conversation();
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().debug_string(),
              R"x(Decompress("zlib stream truncated (missing terminator)"))x");

    // The side fields themselves do not decode.
    const Bytes bad_side = zlib_stored(delimited(7, Bytes{0x0F}));
    HistorySyncDecoder decoder(bad_side);
    ASSERT_TRUE(decoder.next_conversation());
    auto rest = decoder.remainder();
    ASSERT_FALSE(rest);
    EXPECT_TRUE(std::holds_alternative<HistorySyncError::Decode>(rest.error().kind));
    EXPECT_EQ(rest.error().to_string().rfind("Failed to decode HistorySync protobuf: ", 0), 0u);
}

}  // namespace
}  // namespace corvana_core::history_sync
