#include "corvana_noise/framing.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace corvana_noise {
namespace {

using test::concat;
using test::hex;

TEST(WriteFrameHeader, AppendsThreeBigEndianBytes) {
    struct Case {
        std::size_t length;
        Bytes header;
    };
    const Case cases[] = {
        {0, hex("000000")},
        {5, hex("000005")},
        {0x012345, hex("012345")},
        {16'777'215, hex("FFFFFF")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes buffer = {0xAA};
        ASSERT_TRUE(noise::write_frame_header(c.length, buffer));
        EXPECT_EQ(buffer, concat({hex("AA"), c.header}));
    }
}

TEST(WriteFrameHeader, RefusesLengthsBeyondThreeBytes) {
    Bytes buffer = {0xAA};
    auto written = noise::write_frame_header(16'777'216, buffer);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().to_string(), "Frame is too large (max: 16777216, got: 16777216)");
    EXPECT_EQ(buffer, hex("AA"));
}

TEST(FirstFrameWithIntro, PutsTheIntroInFrontOfTheFramedPayload) {
    const Bytes payload = hex("0102030405");
    EXPECT_EQ(framing::first_frame_with_intro(payload, framing::connection_intro),
              hex("52560603 000005 0102030405"));
    EXPECT_EQ(framing::first_frame_with_intro(payload, std::nullopt), hex("000005 0102030405"));
    EXPECT_EQ(framing::first_frame_with_intro({}, std::nullopt), hex("000000"));
}

TEST(FirstFrameWithIntro, RefusesPayloadsBeyondThreeBytes) {
    const Bytes payload(16'777'216, 0);
    auto framed = framing::first_frame_with_intro(payload, framing::connection_intro);
    ASSERT_FALSE(framed);
    EXPECT_EQ(fmt::format("{}", framed.error()),
              "Frame is too large (max: 16777216, got: 16777216)");
}

TEST(EdgeRoutingPreintro, FramesRoutingDataInFrontOfTheIntro) {
    const Bytes routing = hex("ABCD");
    auto with = framing::edge_routing_preintro(routing);
    EXPECT_EQ(with.bytes, hex("45440001 000002 ABCD 52560603"));
    EXPECT_TRUE(with.included);

    auto without = framing::edge_routing_preintro(std::nullopt);
    EXPECT_EQ(without.bytes, hex("52560603"));
    EXPECT_FALSE(without.included);

    auto empty = framing::edge_routing_preintro(Bytes{});
    EXPECT_EQ(empty.bytes, hex("45440001 000000 52560603"));
    EXPECT_TRUE(empty.included);
}

TEST(EdgeRoutingPreintro, LeavesOutRoutingDataTooLongToFrame) {
    const Bytes longest(16'777'215, 1);
    auto fits = framing::edge_routing_preintro(longest);
    EXPECT_TRUE(fits.included);
    EXPECT_EQ(fits.bytes.size(), longest.size() + 11);

    const Bytes too_long(16'777'216, 1);
    auto left_out = framing::edge_routing_preintro(too_long);
    EXPECT_FALSE(left_out.included);
    EXPECT_EQ(left_out.bytes, hex("52560603"));
}

}  // namespace
}  // namespace corvana_noise
