#include "corvana_noise/frame_decoder.hpp"

#include <random>

#include <gtest/gtest.h>

#include "corvana_noise/framing.hpp"
#include "test_support.hpp"

namespace corvana_noise::framing {
namespace {

using test::concat;
using test::hex;

Bytes framed(const Bytes& payload) {
    return *first_frame_with_intro(payload, std::nullopt);
}

std::vector<Bytes> drain(FrameDecoder& decoder) {
    std::vector<Bytes> frames;
    while (auto frame = decoder.next_frame()) frames.push_back(std::move(*frame));
    return frames;
}

TEST(FrameDecoder, SplitsOneChunkIntoItsFrames) {
    FrameDecoder decoder;
    decoder.push_bytes(hex("000002 AABB 000000 000001 CC"));
    EXPECT_EQ(decoder.next_frame(), hex("AABB"));
    EXPECT_EQ(decoder.next_frame(), Bytes{});  // a frame of length 0
    EXPECT_EQ(decoder.next_frame(), hex("CC"));
    EXPECT_EQ(decoder.next_frame(), std::nullopt);
    EXPECT_EQ(decoder.buffered(), 0u);
}

TEST(FrameDecoder, WaitsForTheLastByteOfAFrame) {
    FrameDecoder decoder;
    decoder.push_bytes(hex("000004"));
    const Bytes payload = hex("01020304");
    for (std::size_t i = 0; i < payload.size(); ++i) {
        EXPECT_EQ(decoder.next_frame(), std::nullopt);
        decoder.push_bytes({payload[i]});
    }
    EXPECT_EQ(decoder.next_frame(), payload);
}

TEST(FrameDecoder, KeepsAPartialHeaderForTheNextChunk) {
    for (std::size_t split = 1; split <= 2; ++split) {
        SCOPED_TRACE(split);
        const Bytes frame = hex("000003 0A0B0C");
        FrameDecoder decoder;
        decoder.push_bytes(Bytes(frame.begin(), frame.begin() + static_cast<long>(split)));
        EXPECT_EQ(decoder.next_frame(), std::nullopt);
        EXPECT_EQ(decoder.buffered(), split);
        decoder.push_bytes(Bytes(frame.begin() + static_cast<long>(split), frame.end()));
        EXPECT_EQ(decoder.next_frame(), hex("0A0B0C"));
    }
}

TEST(FrameDecoder, ReturnsTheSameFramesHoweverTheStreamIsCut) {
    std::mt19937 random(7);
    std::vector<Bytes> payloads;
    Bytes stream;
    for (std::size_t size : {0u, 1u, 2u, 3u, 1000u, 1023u, 1024u, 5000u, 70'000u, 200'000u, 10u}) {
        Bytes payload(size);
        for (auto& b : payload) b = static_cast<std::uint8_t>(random());
        stream = concat({stream, framed(payload)});
        payloads.push_back(std::move(payload));
    }
    for (std::size_t max_chunk : {1u, 7u, 1500u, 100'000u, 1'000'000u}) {
        SCOPED_TRACE(max_chunk);
        FrameDecoder decoder;
        std::vector<Bytes> frames;
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t n =
                std::min<std::size_t>(stream.size() - at, 1 + random() % max_chunk);
            decoder.push_bytes(Bytes(stream.begin() + static_cast<long>(at),
                                     stream.begin() + static_cast<long>(at + n)));
            at += n;
            for (auto& frame : drain(decoder)) frames.push_back(std::move(frame));
        }
        EXPECT_EQ(frames, payloads);
        EXPECT_EQ(decoder.buffered(), 0u);
    }
}

TEST(FrameDecoder, ReturnsToASmallBufferAfterALargeFrame) {
    FrameDecoder decoder;
    EXPECT_EQ(decoder.capacity(), 1024u);
    decoder.push_bytes(concat({framed(Bytes(100'000, 0x5A)), Bytes(10, 0x01)}));
    EXPECT_GT(decoder.capacity(), 65'536u);
    auto frame = decoder.next_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), 100'000u);
    EXPECT_EQ(decoder.buffered(), 10u);
    EXPECT_EQ(decoder.capacity(), 1024u);
}

TEST(FrameDecoder, ReservesAtMost64KiBAheadOfAnAnnouncedFrame) {
    FrameDecoder decoder;
    decoder.push_bytes(hex("FFFFFF 0102"));  // announces 16 MiB
    EXPECT_EQ(decoder.next_frame(), std::nullopt);
    EXPECT_GE(decoder.capacity() - decoder.buffered(), 65'536u);
    EXPECT_LT(decoder.capacity(), 2 * 65'536u);
}

TEST(FrameDecoder, ShrinksOnceABurstHasDrained) {
    FrameDecoder decoder;
    const Bytes frame = framed(Bytes(40'000, 0x11));
    decoder.push_bytes(concat({frame, frame, frame}));  // adopted: 120 KB of capacity
    ASSERT_TRUE(decoder.next_frame());
    EXPECT_GT(decoder.capacity(), 65'536u);  // 80 KB still buffered
    ASSERT_TRUE(decoder.next_frame());
    ASSERT_TRUE(decoder.next_frame());
    EXPECT_EQ(decoder.capacity(), 1024u);
}

}  // namespace
}  // namespace corvana_noise::framing
