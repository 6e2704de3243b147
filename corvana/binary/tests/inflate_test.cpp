#include "corvana_binary/inflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvana_binary/binary.hpp"
#include "corvana_binary/bytes.hpp"
#include "corvana_binary/error.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_binary/token.hpp"
#include "zlib_support.hpp"

namespace corvana_binary {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::append;
using testing::deflate_bytes;
using testing::fails_with;
using testing::sample_bytes;
using testing::with_flag;
using testing::without_trailer;

Bytes with_bad_checksum(Bytes stream) {
    stream.back() ^= 0x01;
    return stream;
}

// Broken zlib streams that inflate must reject as data errors.
const Bytes bad_header{0x78, 0x00, 0x01, 0x02};
const Bytes bad_block_type{0x78, 0x9C, 0x07, 0x00};  // final block of the reserved type 3

// --- whole payloads ------------------------------------------------------------------------------

TEST(DecompressPayload, OnlyFlagBitOneMeansCompressed) {
    const Bytes node{248, 1, 3};  // a node whose tag is dictionary entry 3
    struct Case {
        std::uint8_t flag;
        bool compressed;
    };
    const Case cases[] = {
        {0x00, false}, {0x01, false}, {0x04, false}, {0x80, false}, {0xFD, false},
        {0x02, true},  {0x03, true},  {0x06, true},  {0xFF, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flag " << int(c.flag));
        const auto bytes = with_flag(c.flag, c.compressed ? deflate_bytes(node) : node);
        auto inflated = binary::decompress_payload(bytes);
        ASSERT_TRUE(inflated) << inflated.error().debug_string();
        EXPECT_EQ(Bytes(inflated->span().begin(), inflated->span().end()), node);
        if (!c.compressed) {
            EXPECT_EQ(inflated->data(), bytes.data() + 1);  // a view, not a copy
        }

        auto decoded = binary::unmarshal(*inflated);
        ASSERT_TRUE(decoded) << decoded.error().debug_string();
        const NodeRef& root = decoded->root();
        EXPECT_EQ(root.tag.view(), token::single_byte_text(3));
        EXPECT_TRUE(root.attrs.empty());
        EXPECT_FALSE(root.has_content());
    }
}

TEST(DecompressPayload, FlagByteAloneLeavesNothingToDecode) {
    auto inflated = binary::decompress_payload(SharedBytes(Bytes{0}));
    ASSERT_TRUE(inflated);
    EXPECT_TRUE(inflated->empty());
    EXPECT_TRUE(fails_with(binary::unmarshal(*inflated), BinaryError::UnexpectedEof{}));
}

TEST(DecompressPayload, RejectsEmptyAndBrokenPayloads) {
    const Bytes stream = deflate_bytes(Bytes{248, 1, 3});
    const Bytes long_stream = deflate_bytes(sample_bytes(10000));
    struct Case {
        std::string_view name;
        SharedBytes bytes;
        BinaryError error;
    };
    const Case cases[] = {
        {"empty", SharedBytes(), BinaryError::EmptyData{}},
        {"no trailer", with_flag(2, without_trailer(stream)),
         BinaryError::Zlib{"zlib stream truncated (no progress)"}},
        {"cut inside the blocks",
         with_flag(2, Bytes(long_stream.begin(), long_stream.begin() + long_stream.size() / 2)),
         BinaryError::Zlib{"zlib stream truncated (no progress)"}},
        {"flag only", with_flag(2, {}), BinaryError::Zlib{"zlib stream truncated (no progress)"}},
        {"bad header", with_flag(2, bad_header), BinaryError::Zlib{"data error"}},
        {"bad block type", with_flag(2, bad_block_type), BinaryError::Zlib{"data error"}},
        {"bad checksum", with_flag(2, with_bad_checksum(stream)), BinaryError::Zlib{"data error"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(fails_with(binary::decompress_payload(c.bytes), c.error));
    }
}

TEST(DecompressPayload, InflatesUpToSixteenMebibytesAndNoMore) {
    constexpr std::size_t limit = 16'777'216;
    auto at_limit = binary::decompress_payload(with_flag(2, deflate_bytes({}, limit)));
    ASSERT_TRUE(at_limit) << at_limit.error().debug_string();
    EXPECT_EQ(at_limit->size(), limit);
    EXPECT_TRUE(std::all_of(at_limit->span().begin(), at_limit->span().end(),
                            [](std::uint8_t b) { return b == 0; }));

    EXPECT_TRUE(fails_with(binary::decompress_payload(with_flag(2, deflate_bytes({}, limit + 1))),
                           BinaryError::Zlib{"decompressed payload exceeds 16777216 bytes"}));
}

// --- the pool ------------------------------------------------------------------------------------

TEST(InflatePool, InflationReusesTheThreadsSpareState) {
    const Bytes stream = deflate_bytes(sample_bytes(5000));
    struct Case {
        std::string_view name;
        std::function<void()> inflate;
    };
    const Case cases[] = {
        {"decompressed payload",
         [&] { ASSERT_TRUE(binary::decompress_payload(with_flag(2, stream))); }},
        {"failed payload",  // the state comes back on failure too
         [&] { ASSERT_FALSE(binary::decompress_payload(with_flag(2, bad_block_type))); }},
        {"dropped reader", [&] { InflateReader reader(stream, 4096, 4096, 1 << 20); }},
        {"reader read to end",
         [&] { ASSERT_TRUE(InflateReader(stream, 4096, 4096, 1 << 20).read_to_end()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InflateState* spare = InflatePool::acquire();
        InflatePool::release(spare);
        c.inflate();
        c.inflate();
        InflateState* again = InflatePool::acquire();
        EXPECT_EQ(again, spare);
        InflatePool::release(again);
    }
}

TEST(InflatePool, KeepsOneSpareAndFreesTheRest) {
    InflateState* first = InflatePool::acquire();
    InflateState* second = InflatePool::acquire();
    EXPECT_NE(first, second);
    InflatePool::release(first);
    InflatePool::release(second);  // a spare is already kept: freed
    InflateState* next = InflatePool::acquire();
    EXPECT_EQ(next, first);
    InflatePool::release(next);
}

TEST(InflatePool, ReusedStateStartsAFreshStream) {
    // A state left in the middle of a broken stream must not leak into the next one.
    ASSERT_FALSE(
        InflatePool::inflate_all(without_trailer(deflate_bytes(sample_bytes(3000))), 1 << 20));
    const Bytes data = sample_bytes(7000);
    auto inflated = InflatePool::inflate_all(deflate_bytes(data), 1 << 20);
    ASSERT_TRUE(inflated) << inflated.error().message;
    EXPECT_EQ(*inflated, data);
}

// --- the streaming reader ------------------------------------------------------------------------

TEST(InflateReader, ReadToEndGivesTheWholeStreamWithinItsLimit) {
    const Bytes data = sample_bytes(100'000);
    const Bytes stream = deflate_bytes(data);
    const Bytes zeros_stream = deflate_bytes(Bytes(10'000, 0));
    struct Case {
        std::string_view name;
        Bytes input;
        std::size_t capacity, growth, limit;
        std::variant<Bytes, std::string> outcome;
    };
    const Case cases[] = {
        {"tiny buffer grows", stream, 16, 16, 1 << 20, data},
        {"frame sizes", stream, 4096, 4096, 16'777'216, data},
        {"exactly the limit", zeros_stream, 4096, 4096, 10'000, Bytes(10'000, 0)},
        {"one over the limit", zeros_stream, 4096, 4096, 9'999,
         "decompressed payload exceeds 9999 bytes"},
        {"no trailer", without_trailer(stream), 4096, 4096, 1 << 20,
         "zlib stream truncated (no terminator)"},
        {"bad checksum", with_bad_checksum(stream), 4096, 4096, 1 << 20, "data error"},
        {"bad header", bad_header, 4096, 4096, 1 << 20, "data error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InflateReader reader(c.input, c.capacity, c.growth, c.limit);
        auto out = reader.read_to_end();
        if (const auto* want = std::get_if<Bytes>(&c.outcome)) {
            ASSERT_TRUE(out) << out.error().message;
            EXPECT_EQ(*out, *want);
        } else {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().message, std::get<std::string>(c.outcome));
            EXPECT_TRUE(out.error().invalid_data);
        }
    }
}

TEST(InflateReader, StepsProduceTheStreamPieceByPiece) {
    const Bytes data = sample_bytes(50'000);
    const Bytes stream = deflate_bytes(data);
    InflateReader reader(stream, 1024, 1024, 1 << 20);
    Bytes out;
    std::size_t steps = 0;
    while (!reader.finished()) {
        auto produced = reader.read();
        ASSERT_TRUE(produced) << produced.error().message;
        ASSERT_EQ(reader.available().size(), *produced);  // everything before was consumed
        out.insert(out.end(), reader.available().begin(), reader.available().end());
        reader.consume(reader.available().size());
        ASSERT_LT(++steps, 1000u);
    }
    EXPECT_GT(steps, 2u);
    EXPECT_TRUE(reader.terminated());
    EXPECT_EQ(reader.total_out(), data.size());
    EXPECT_EQ(reader.input_left(), 0u);
    EXPECT_EQ(out, data);
}

TEST(InflateReader, FinishesWithoutTerminatorWhenTheTrailerIsMissing) {
    const Bytes stream = without_trailer(deflate_bytes(sample_bytes(2000)));
    InflateReader reader(stream, 4096, 4096, 1 << 20);
    for (int i = 0; i < 10 && !reader.finished(); ++i) ASSERT_TRUE(reader.read());
    EXPECT_TRUE(reader.finished());
    EXPECT_FALSE(reader.terminated());
    EXPECT_EQ(reader.available().size(), 2000u);
}

TEST(InflateReader, ReadingAfterGivingBackTheStateFails) {
    const Bytes stream = deflate_bytes(sample_bytes(20'000));
    InflateReader reader(stream, 1024, 1024, 1 << 20);
    ASSERT_TRUE(reader.read());
    reader.give_back();
    auto step = reader.read();
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().message, "InflateReader used after pool return");
    EXPECT_FALSE(step.error().invalid_data);
}

TEST(InflateReader, MovedReaderKeepsItsStream) {
    const Bytes data = sample_bytes(30'000);
    const Bytes stream = deflate_bytes(data);
    InflateReader first(stream, 1024, 1024, 1 << 20);
    ASSERT_TRUE(first.read());
    Bytes out(first.available().begin(), first.available().end());
    first.consume(first.available().size());
    InflateReader second(std::move(first));
    auto rest = second.read_to_end();
    ASSERT_TRUE(rest) << rest.error().message;
    out.insert(out.end(), rest->begin(), rest->end());
    EXPECT_EQ(out, data);
}

// --- history blobs -------------------------------------------------------------------------------

TEST(HistoryBlob, InflatesCompressedBlobsAndNamesWhatIsWrong) {
    const Bytes data = sample_bytes(300'000);  // several 64 KiB batches
    const Bytes stream = deflate_bytes(data);
    struct Case {
        std::string_view name;
        Bytes blob;
        bool compressed;
        std::variant<Bytes, std::string> outcome;
    };
    const Case cases[] = {
        {"uncompressed passes through", stream, false, stream},
        {"empty uncompressed", {}, false, Bytes{}},
        {"compressed", stream, true, data},
        {"bytes after the stream", append(stream, {0xAA, 0xBB}), true,
         "carries 2 byte(s) after its compressed stream"},
        {"no trailer", without_trailer(stream), true, "is a truncated compressed stream"},
        {"cut inside the blocks", Bytes(stream.begin(), stream.begin() + 1000), true,
         "is a truncated compressed stream"},
        {"bad checksum", with_bad_checksum(stream), true, "failed to decompress: data error"},
        {"bad block type", bad_block_type, true, "failed to decompress: data error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = inflate_history_blob(c.blob, c.compressed);
        if (const auto* want = std::get_if<Bytes>(&c.outcome)) {
            ASSERT_TRUE(out) << out.error();
            EXPECT_EQ(*out, *want);
        } else {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error(), std::get<std::string>(c.outcome));
        }
    }
}

TEST(HistoryBlob, DecodesTheInflatedBytesAndWrapsDecoderFailures) {
    const Bytes record{248, 1, 3};
    const Bytes stream = deflate_bytes(record);
    const Bytes broken = deflate_bytes(Bytes{248, 2});
    auto decode_node = [](std::span<const std::uint8_t> bytes) -> std::expected<Node, BinaryError> {
        auto decoded = binary::unmarshal(SharedBytes(Bytes(bytes.begin(), bytes.end())));
        if (!decoded) return std::unexpected(decoded.error());
        return decoded->root().to_owned();
    };
    auto decode_size =
        [](std::span<const std::uint8_t> bytes) -> std::expected<std::size_t, std::string> {
        if (bytes.size() < 5) return std::unexpected(std::string("record too short"));
        return bytes.size();
    };

    auto node = decode_history_blob(stream, true, decode_node);
    ASSERT_TRUE(node) << node.error();
    EXPECT_EQ(node->tag.view(), token::single_byte_text(3));

    auto bad_node = decode_history_blob(broken, true, decode_node);
    ASSERT_FALSE(bad_node);
    EXPECT_EQ(bad_node.error(), "failed to decode: Unexpected end of binary data");

    auto short_record = decode_history_blob(record, false, decode_size);
    ASSERT_FALSE(short_record);
    EXPECT_EQ(short_record.error(), "failed to decode: record too short");

    bool called = false;
    auto truncated = decode_history_blob(without_trailer(stream), true,
                                         [&](std::span<const std::uint8_t> bytes) {
                                             called = true;
                                             return decode_size(bytes);
                                         });
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error(), "is a truncated compressed stream");  // not wrapped again
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace corvana_binary
