// The plaintext of an app-state mutation and the action value it carries.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_proto/schema/sync_action.hpp"
#include "entry_points.hpp"

namespace corvana_proto {
namespace {

using test_support::bytes;
using test_support::Bytes;
using test_support::decode;
using test_support::decode_error;
using test_support::decode_record;
using test_support::encode;
using test_support::encode_record;
using test_support::expect_golden;
using test_support::minus_one;
using test_support::operator+;
using test_support::record_error;

// A mutation as the app-state code builds it: every field present, the padding empty.
SyncActionData mutation(Bytes index, SyncActionValue value, std::int32_t version) {
    return {.index = std::move(index),
            .value = Box<SyncActionValue>(std::move(value)),
            .padding = Bytes{},
            .version = version};
}

TEST(SyncActionValue, WritesTimestampAndActionsInFieldOrder) {
    expect_golden<SyncActionValue>({
        {"nothing", {}, {}},
        {"timestamp only", {.timestamp = 1700000000000},
         bytes({0x08, 0x80, 0xD0, 0x95, 0xFF, 0xBC, 0x31})},
        {"negative timestamp", {.timestamp = -1}, bytes({0x08}) + minus_one},
        {"an empty action is still written", {.pin_action = SyncActionValue::PinAction{}},
         bytes({0x2A, 0x00})},
        {"one-byte tag ends at 15, two from 16",
         {.label_association_action = SyncActionValue::LabelAssociationAction{},
          .action_16 = SyncActionValue::Action16{}},
         bytes({0x7A, 0x00, 0x82, 0x01, 0x00})},
        {"the last field", {.action_93 = SyncActionValue::Action93{}},
         bytes({0xEA, 0x05, 0x00})},
        {"star before mute", {.star_action = SyncActionValue::StarAction{},
                              .mute_action = SyncActionValue::MuteAction{}},
         bytes({0x12, 0x00, 0x22, 0x00})},
    });
}

TEST(SyncActionValue, FieldsFiftyFourAndNinetyTwoAreTwoRecordsOfOneType) {
    static_assert(std::is_same_v<decltype(SyncActionValue::action_54),
                                 decltype(SyncActionValue::action_92)>);
    const Bytes wire = bytes({0xB2, 0x03, 0x00, 0xE2, 0x05, 0x00});
    const auto value = decode_record<SyncActionValue>(wire);
    ASSERT_TRUE(value.action_54 && value.action_92);
    EXPECT_NE(&*value.action_54, &*value.action_92);
    EXPECT_EQ(encode_record(value), wire);
}

TEST(SyncActionValue, SkipsTheUnusedNumbers) {
    // Each unused number between a timestamp and a pin action; re-encoding drops it.
    for (std::uint32_t number : {6u, 9u, 10u, 12u, 13u, 25u, 65u, 67u, 73u, 94u, 1000u}) {
        SCOPED_TRACE(number);
        Bytes unused;
        wire::write_varint(unused, number << 3);
        const Bytes wire = bytes({0x08, 0x05}) + unused + bytes({0x01, 0x2A, 0x00});
        const auto value = decode_record<SyncActionValue>(wire);
        EXPECT_EQ(value.timestamp, 5);
        EXPECT_TRUE(value.pin_action);
        EXPECT_EQ(encode_record(value), bytes({0x08, 0x05, 0x2A, 0x00}));
    }
}

TEST(SyncActionValue, RefusesAFieldOfTheWrongWireType) {
    EXPECT_EQ(record_error<SyncActionValue>(bytes({0x10, 0x01})),
              "wire type mismatch on field 2: expected 2, got 0");
    EXPECT_EQ(record_error<SyncActionValue>(bytes({0x0A, 0x00})),
              "wire type mismatch on field 1: expected 0, got 2");
    EXPECT_EQ(record_error<SyncActionValue>(bytes({0x2A, 0x02, 0x08})),
              "unexpected end of buffer");
}

TEST(SyncActionData, EncodesAllFourFieldsOfAMutation) {
    expect_golden<SyncActionData>({
        {"empty index, value and version", mutation({}, {}, 0),
         bytes({0x0A, 0x00, 0x12, 0x00, 0x1A, 0x00, 0x20, 0x00})},
        {"a negative version takes ten bytes", mutation({}, {}, -1),
         bytes({0x0A, 0x00, 0x12, 0x00, 0x1A, 0x00, 0x20}) + minus_one},
        {"index and value",
         mutation(bytes({'[', '"', 'p', 'i', 'n', '_', 'v', '1', '"', ']'}),
                  {.timestamp = 1, .pin_action = SyncActionValue::PinAction{}}, 7),
         bytes({0x0A, 0x0A, '[', '"', 'p', 'i', 'n', '_', 'v', '1', '"', ']', 0x12, 0x04, 0x08,
                0x01, 0x2A, 0x00, 0x1A, 0x00, 0x20, 0x07})},
    });
    const SyncActionData data = mutation({}, {}, -1);
    EXPECT_EQ(SyncActionData::encoded_len(data), 17u);
    EXPECT_EQ(encode(data).size(), 17u);
}

TEST(SyncActionData, DecodesWhatItIsGiven) {
    EXPECT_EQ(decode<SyncActionData>({}), SyncActionData{});

    const auto empty_value = decode<SyncActionData>(bytes({0x12, 0x00}));
    ASSERT_TRUE(empty_value.value);
    EXPECT_EQ(*empty_value.value, SyncActionValue{});

    // The index is whatever bytes its sender wrote, text or not.
    const auto raw_index = decode<SyncActionData>(bytes({0x0A, 0x02, 0xFF, 0xFE}));
    EXPECT_EQ(raw_index.index, bytes({0xFF, 0xFE}));

    // A version sent as a ten-byte negative varint keeps its low 32 bits and is written back so.
    const Bytes negative = bytes({0x20}) + minus_one;
    EXPECT_EQ(decode<SyncActionData>(negative).version, -1);
    EXPECT_EQ(encode(decode<SyncActionData>(negative)), negative);
}

TEST(SyncActionData, RefusesBadInputWhole) {
    EXPECT_EQ(decode_error<SyncActionData>(bytes({0x10, 0x01})),
              "wire type mismatch on field 2: expected 2, got 0");
    EXPECT_EQ(decode_error<SyncActionData>(bytes({0x22, 0x00})),
              "wire type mismatch on field 4: expected 0, got 2");
    // A value whose length runs past the input, and a value whose action is cut short.
    EXPECT_EQ(decode_error<SyncActionData>(bytes({0x0A, 0x00, 0x12, 0x05, 0x08})),
              "unexpected end of buffer");
    EXPECT_EQ(decode_error<SyncActionData>(bytes({0x12, 0x03, 0x2A, 0x02, 0x08})),
              "unexpected end of buffer");
}

}  // namespace
}  // namespace corvana_proto
