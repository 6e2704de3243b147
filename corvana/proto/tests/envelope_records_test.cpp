// The stored message envelope with its receipts, reactions, add-ons and payment data.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_proto/schema/envelope.hpp"
#include "entry_points.hpp"

namespace corvana_proto {
namespace {

using test_support::bytes;
using test_support::Bytes;
using test_support::decode;
using test_support::decode_record;
using test_support::encode;
using test_support::ErrorCase;
using test_support::expect_decode_errors;
using test_support::expect_entry_golden;
using test_support::expect_golden;
using test_support::Golden;
using test_support::merge_at_depth;
using test_support::merge_into;
using test_support::minus_one;
using test_support::operator+;
using test_support::record_error;
using test_support::repeat;

const std::string bad_utf8 = "invalid UTF-8 in string field";
const std::string cut_short = "unexpected end of buffer";

Bytes tag(std::uint32_t field, WireType wire_type) {
    Bytes out;
    wire::write_tag(out, field, wire_type);
    return out;
}

// A value of each wire type a skipped field may carry.
Bytes any_value(WireType wire_type) {
    switch (wire_type) {
        case WireType::Varint:
            return bytes({0x96, 0x01});
        case WireType::Fixed64:
            return repeat(0xAB, 8);
        case WireType::LengthDelimited:
            return bytes({0x02, 0xFF, 0xFF});
        default:
            return repeat(0xAB, 4);
    }
}

// The kinds the envelope's gapped enum declares: 0 to 230 but 229.
static_assert(WebMessageInfo::check_system_event_type(228) == 228);
static_assert(WebMessageInfo::check_system_event_type(229) == -1);
static_assert(WebMessageInfo::check_system_event_type(230) == 230);
static_assert(WebMessageInfo::check_system_event_type(231) == -1);
static_assert(WebMessageInfo::check_system_event_type(0xFFFFFFFF) == -1);

// ---------------------------------------------------------------------------------------------
// The envelope as a whole

TEST(WebMessageInfoRecord, GoldenEncodings) {
    const Golden<WebMessageInfo> cases[] = {
        {"nothing set", {}, {}},
        {"key only", {.key = MessageKey{.id = "i"}}, bytes({0x0A, 0x03, 0x1A, 0x01, 0x69})},
        {"key, content, time and status in number order",
         {.key = MessageKey{.from_me = true},
          .message = Message{.conversation = "c"},
          .message_timestamp = 300,
          .status = MessageStatus::MESSAGE_STATUS_PLAYED},
         bytes(
             {0x0A, 0x02, 0x10, 0x01, 0x12, 0x03, 0x0A, 0x01, 0x63, 0x18, 0xAC, 0x02, 0x20, 0x05})},
        {"present ERROR status",
         {.status = MessageStatus::MESSAGE_STATUS_ERROR},
         bytes({0x20, 0x00})},
        {"present false flag", {.flag_16 = false}, bytes({0x80, 0x01, 0x00})},
        {"system event and its parameters in order",
         {.system_event_type = SystemEventType::SYSTEM_EVENT_TYPE_230,
          .system_event_parameters = {"a", ""}},
         bytes({0xC0, 0x01, 0xE6, 0x01, 0xD2, 0x01, 0x01, 0x61, 0xD2, 0x01, 0x00})},
        {"fields 38 and 42 hold one record type apart",
         {.record_38 = EnvelopeRecord38{.text_1 = "a"}, .record_42 = EnvelopeRecord38{}},
         bytes({0xB2, 0x02, 0x03, 0x0A, 0x01, 0x61, 0xD2, 0x02, 0x00})},
        {"a receipt read at 0, then the last field",
         {.receipts = {ReceiptEntry{.read_timestamp = 0}}, .texts_83 = {"z"}},
         bytes({0xC2, 0x02, 0x02, 0x18, 0x00, 0x9A, 0x05, 0x01, 0x7A})},
        {"no fields 7 to 15: 6 is followed by 16",
         {.value_6 = 1, .flag_16 = true},
         bytes({0x30, 0x01, 0x80, 0x01, 0x01})},
    };
    expect_entry_golden(cases);
}

WebMessageInfo well_filled() {
    const MessageKey key{.remote_jid = "r", .from_me = false, .id = "i", .participant = "p"};
    return {
        .key = key,
        .message = Message{.conversation = "hello"},
        .message_timestamp = -1,
        .status = MessageStatus::MESSAGE_STATUS_READ,
        .participant = "p",
        .value_6 = 0xFFFFFFFFFFFFFFFF,
        .flag_16 = true,
        .flag_17 = false,
        .flag_18 = true,
        .text_19 = "name",
        .data_20 = Bytes{0xFF},
        .flag_21 = true,
        .flag_22 = false,
        .flag_23 = true,
        .system_event_type = SystemEventType::SYSTEM_EVENT_TYPE_228,
        .flag_25 = false,
        .system_event_parameters = {"x", "y"},
        .value_27 = 0xFFFFFFFF,
        .texts_28 = {""},
        .payment_info =
            PaymentInfo{.kind_1 = PaymentInfo::Kind1::KIND_1_1,
                        .value_2 = 2,
                        .text_3 = "t",
                        .kind_4 = PaymentInfo::Kind4::KIND_4_11,
                        .value_5 = 5,
                        .key = key,
                        .value_7 = 7,
                        .flag_8 = true,
                        .text_9 = "u",
                        .kind_10 = PaymentInfo::Kind10::KIND_10_31,
                        .flag_11 = false,
                        .amount_12 = Amount{.value = -5, .offset = 100, .currency_code = "EUR"},
                        .amount_13 = Amount{}},
        .latest_live_location = LiveLocationMessage{.degrees_latitude = 1.5, .sequence_number = 3},
        .payment_info_31 = PaymentInfo{},
        .value_32 = 32,
        .value_33 = 33,
        .flag_34 = true,
        .flag_35 = false,
        .kind_36 = WebMessageInfo::Kind36::KIND_36_3,
        .text_37 = "37",
        .record_38 = EnvelopeRecord38{.text_1 = "a"},
        .record_39 = EnvelopeRecord39{.data_1 = Bytes{1}, .data_2 = Bytes{}, .value_3 = 3},
        .receipts = {ReceiptEntry{.recipient = "r",
                                  .delivered_timestamp = 1,
                                  .read_timestamp = 2,
                                  .value_4 = 3,
                                  .texts_5 = {"d1", "d2"},
                                  .texts_6 = {"d3"}},
                     ReceiptEntry{}},
        .reactions = {ReactionEntry{.key = key,
                                    .text = "+",
                                    .grouping_key = "g",
                                    .sender_timestamp_ms = 9,
                                    .flag_5 = true}},
        .record_42 = EnvelopeRecord38{},
        .data_43 = Bytes{},
        .record_44 = EnvelopeRecord44{.value_44 = 44, .value_45 = 45},
        .poll_updates = {PollUpdateEntry{
            .key = key,
            .vote = PollVote{.selected_options = {Bytes{1}, Bytes{2}}},
            .value_3 = 3,
            .value_4 = 4,
            .flag_5 = false,
            .metadata = Metadata{.poll_name_hash = Bytes{0xAA}, .last_edit_stanza_id = "e"}}},
        .record_46 =
            EnvelopeRecord46{.flag_1 = true,
                             .entries = {EnvelopeRecord46Entry{.text_1 = "x", .data_2 = Bytes{0}},
                                         EnvelopeRecord46Entry{}}},
        .text_47 = "47",
        .flag_48 = true,
        .data_49 = Bytes{4, 9},
        .record_50 = EnvelopeRecord50{.kind_1 = EnvelopeRecord50::Kind1::KIND_1_2,
                                      .value_2 = 2,
                                      .key = key,
                                      .text_4 = "4",
                                      .value_5 = 5,
                                      .value_6 = 6},
        .text_51 = "51",
        .value_52 = 52,
        .record_54 =
            EnvelopeRecord54{
                .kind_1 = EnvelopeRecord54::Kind1::KIND_1_1,
                .key = key,
                .value_3 = 3,
                .value_4 = 4,
                .tagged_value = TaggedValue{.value = 604800, .kind = TaggedValue::Kind::KIND_2}},
        .record_55 = EnvelopeRecord55{.text_1 = "55"},
        .flag_56 = false,
        .flag_57 = true,
        .text_58 = "58",
        .record_59 = EnvelopeRecord59{.key = MessageKey{}, .value_2 = 2},
        .event_responses = {EventResponseEntry{
            .key = key,
            .value_2 = 2,
            .event_response = EventResponse{.response = EventResponseKind::EVENT_RESPONSE_KIND_3,
                                            .timestamp_ms = 1000,
                                            .guest_count = 2},
            .flag_4 = true}},
        .record_62 = EnvelopeRecord62{.data_1 = Bytes{6}, .value_2 = 2},
        .value_63 = 63,
        .record_64 = EnvelopeRecord64{.flag_1 = false},
        .flag_65 = true,
        .texts_66 = {"66"},
        .key_67 = MessageKey{.id = "second"},
        .add_ons = {AddOnEntry{
            .kind_1 = AddOnEntry::Kind1::KIND_1_4,
            .message = Message{.conversation = "pin"},
            .value_3 = 3,
            .value_4 = 4,
            .kind_5 = AddOnEntry::Kind5::KIND_5_5,
            .tagged_value = TaggedValue{.value = 0, .kind = TaggedValue::Kind::KIND_1},
            .key = key,
            .decrypted_add_on =
                DecryptedAddOn{.event_response = EventResponse{}, .poll_vote = PollVote{}}}},
        .record_69 = EnvelopeRecord69{.message = Message{}},
        .flag_70 = false,
        .texts_71 = {"71", "71"},
        .records_72 = {EnvelopeRecord72{.text_1 = "1", .text_4 = "4"}, EnvelopeRecord72{}},
        .text_73 = "73",
        .record_74 = EnvelopeRecord74{.key = key, .flag_2 = true},
        .record_75 = EnvelopeRecord75{.bundle = MessageHistoryBundle{.mimetype = "m"},
                                      .kind_2 = EnvelopeRecord75::Kind2::KIND_2_5},
        .record_76 = EnvelopeRecord76{.flag_1 = true},
        .record_77 = EnvelopeRecord77{.data_1 = Bytes{7}, .text_2 = "77"},
        .value_78 = 78,
        .text_79 = "79",
        .value_80 = 80,
        .record_81 = EnvelopeRecord81{.text_1 = "81", .data_2 = Bytes{8}, .value_3 = 1},
        .text_82 = "82",
        .texts_83 = {"83"},
    };
}

TEST(WebMessageInfoRecord, WellFilledEnvelopeRoundTrips) {
    const WebMessageInfo filled = well_filled();
    const Bytes encoded = encode(filled);
    EXPECT_EQ(decode<WebMessageInfo>(encoded), filled);

    // Decoding into a used record forgets what it held.
    WebMessageInfo reused = filled;
    ASSERT_TRUE(WebMessageInfo::decode_into(reused, bytes({0x20, 0x01})));
    EXPECT_EQ(reused, (WebMessageInfo{.status = MessageStatus::MESSAGE_STATUS_PENDING}));
}

TEST(WebMessageInfoRecord, KeyAndContentAreNotRequiredToDecode) {
    const WebMessageInfo key_only = decode<WebMessageInfo>(bytes({0x0A, 0x00}));
    EXPECT_EQ(key_only, (WebMessageInfo{.key = MessageKey{}}));
    EXPECT_EQ(decode<WebMessageInfo>(bytes({0x18, 0x01})),
              (WebMessageInfo{.message_timestamp = 1}));
    EXPECT_EQ(decode<WebMessageInfo>(Bytes{}), WebMessageInfo{});
}

// Every closed enum of the envelope and its records keeps only the numbers it declares; any
// other number leaves the field as it was.
TEST(WebMessageInfoRecord, ClosedEnumsDropUndeclaredNumbers) {
    struct Case {
        std::string_view name;
        Bytes input;
        WebMessageInfo expected;
    };
    using Kind36 = WebMessageInfo::Kind36;
    const Case cases[] = {
        {"status 5", bytes({0x20, 0x05}), {.status = MessageStatus::MESSAGE_STATUS_PLAYED}},
        {"status 6", bytes({0x20, 0x06}), {}},
        {"negative status", bytes({0x20}) + minus_one, {}},
        {"status 6 after 1 keeps 1",
         bytes({0x20, 0x01, 0x20, 0x06}),
         {.status = MessageStatus::MESSAGE_STATUS_PENDING}},
        {"status 4 in the low 32 bits",
         bytes({0x20, 0x84, 0x80, 0x80, 0x80, 0x10}),
         {.status = MessageStatus::MESSAGE_STATUS_READ}},
        {"system event 228",
         bytes({0xC0, 0x01, 0xE4, 0x01}),
         {.system_event_type = SystemEventType::SYSTEM_EVENT_TYPE_228}},
        {"system event 229", bytes({0xC0, 0x01, 0xE5, 0x01}), {}},
        {"system event 231", bytes({0xC0, 0x01, 0xE7, 0x01}), {}},
        {"negative system event", bytes({0xC0, 0x01}) + minus_one, {}},
        {"kind 36 of 3", bytes({0xA0, 0x02, 0x03}), {.kind_36 = Kind36::KIND_36_3}},
        {"kind 36 of 4", bytes({0xA0, 0x02, 0x04}), {}},
        {"add-on kinds 4 and 5",
         bytes({0xA2, 0x04, 0x04, 0x08, 0x04, 0x28, 0x05}),
         {.add_ons = {AddOnEntry{.kind_1 = AddOnEntry::Kind1::KIND_1_4,
                                 .kind_5 = AddOnEntry::Kind5::KIND_5_5}}}},
        {"add-on kinds 5 and 6",
         bytes({0xA2, 0x04, 0x04, 0x08, 0x05, 0x28, 0x06}),
         {.add_ons = {AddOnEntry{}}}},
        {"tagged kind 0 and 3",
         bytes({0xB2, 0x03, 0x06, 0x2A, 0x04, 0x10, 0x00, 0x10, 0x03}),
         {.record_54 = EnvelopeRecord54{.tagged_value = TaggedValue{}}}},
        {"tagged kind 2",
         bytes({0xB2, 0x03, 0x04, 0x2A, 0x02, 0x10, 0x02}),
         {.record_54 =
              EnvelopeRecord54{.tagged_value = TaggedValue{.kind = TaggedValue::Kind::KIND_2}}}},
        {"record 50 kind 3",
         bytes({0x92, 0x03, 0x02, 0x08, 0x03}),
         {.record_50 = EnvelopeRecord50{}}},
        {"record 54 kind 3",
         bytes({0xB2, 0x03, 0x02, 0x08, 0x03}),
         {.record_54 = EnvelopeRecord54{}}},
        {"record 75 kinds 5 then 6",
         bytes({0xDA, 0x04, 0x04, 0x10, 0x05, 0x10, 0x06}),
         {.record_75 = EnvelopeRecord75{.kind_2 = EnvelopeRecord75::Kind2::KIND_2_5}}},
        {"payment kinds past their ends, then 31",
         bytes({0xEA, 0x01, 0x08, 0x08, 0x02, 0x20, 0x0C, 0x50, 0x20, 0x50, 0x1F}),
         {.payment_info = PaymentInfo{.kind_10 = PaymentInfo::Kind10::KIND_10_31}}},
        {"event answer 4",
         bytes({0xEA, 0x03, 0x04, 0x1A, 0x02, 0x08, 0x04}),
         {.event_responses = {EventResponseEntry{.event_response = EventResponse{}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode<WebMessageInfo>(c.input), c.expected);
    }
}

TEST(WebMessageInfoRecord, UndeclaredNumbersAreSkipped) {
    for (std::uint32_t field : {7u, 15u, 53u, 60u, 84u, 1000u}) {
        for (WireType wire_type :
             {WireType::Varint, WireType::Fixed64, WireType::LengthDelimited, WireType::Fixed32}) {
            SCOPED_TRACE(::testing::Message()
                         << "field " << field << ", wire type " << static_cast<int>(wire_type));
            const Bytes input = tag(field, wire_type) + any_value(wire_type) + bytes({0x20, 0x01});
            const WebMessageInfo decoded = decode<WebMessageInfo>(input);
            EXPECT_EQ(decoded, (WebMessageInfo{.status = MessageStatus::MESSAGE_STATUS_PENDING}));
            // Nothing of it comes back.
            EXPECT_EQ(encode(decoded), bytes({0x20, 0x01}));
        }
    }
}

TEST(WebMessageInfoRecord, DeclaredFieldsRefuseOtherWireTypes) {
    const ErrorCase cases[] = {
        {"status as bytes", bytes({0x22, 0x00}),
         "wire type mismatch on field 4: expected 0, got 2"},
        {"receipts as a varint", bytes({0xC0, 0x02, 0x01}),
         "wire type mismatch on field 40: expected 2, got 0"},
        {"event parameters as fixed32", bytes({0xD5, 0x01, 0x00, 0x00, 0x00, 0x00}),
         "wire type mismatch on field 26: expected 2, got 5"},
        {"field 44 of record 44 as bytes", bytes({0xE2, 0x02, 0x03, 0xE2, 0x02, 0x00}),
         "wire type mismatch on field 44: expected 0, got 2"},
        {"bad UTF-8 in the sender", bytes({0x2A, 0x01, 0xFF}), bad_utf8},
        {"bad UTF-8 in an event parameter", bytes({0xD2, 0x01, 0x01, 0xC0}), bad_utf8},
        {"bad UTF-8 in a receipt's device list", bytes({0xC2, 0x02, 0x03, 0x32, 0x01, 0xFF}),
         bad_utf8},
        {"bad UTF-8 in a poll update's stanza id",
         bytes({0xEA, 0x02, 0x05, 0x32, 0x03, 0x12, 0x01, 0xFF}), bad_utf8},
        {"a receipt's text past the receipt",
         bytes({0xC2, 0x02, 0x03, 0x0A, 0x05, 0x61, 0x62, 0x63, 0x64, 0x65}), cut_short},
    };
    expect_decode_errors<WebMessageInfo>(cases);
    // Bytes fields take anything.
    EXPECT_EQ(decode<WebMessageInfo>(bytes({0xEA, 0x02, 0x05, 0x32, 0x03, 0x0A, 0x01, 0xFF}))
                  .poll_updates,
              (std::vector<PollUpdateEntry>{
                  PollUpdateEntry{.metadata = Metadata{.poll_name_hash = Bytes{0xFF}}}}));
}

TEST(WebMessageInfoRecord, RepeatedOccurrences) {
    // A singular record merges into the first; a list gets one entry per occurrence.
    const WebMessageInfo decoded = decode<WebMessageInfo>(
        bytes({0xBA, 0x02, 0x03, 0x0A, 0x01, 0x01, 0xBA, 0x02, 0x02, 0x18, 0x07,  // 39, 39
               0xC2, 0x02, 0x02, 0x10, 0x01, 0xC2, 0x02, 0x02, 0x10, 0x02,        // 40, 40
               0xEA, 0x01, 0x02, 0x10, 0x01, 0xFA, 0x01, 0x02, 0x10, 0x02,        // 29, 31
               0xEA, 0x01, 0x02, 0x28, 0x05,                                      // 29 again
               0x80, 0x01, 0x02}));                                               // 16 as 2
    const WebMessageInfo expected{
        .flag_16 = true,
        .payment_info = PaymentInfo{.value_2 = 1, .value_5 = 5},
        .payment_info_31 = PaymentInfo{.value_2 = 2},
        .record_39 = EnvelopeRecord39{.data_1 = Bytes{1}, .value_3 = 7},
        .receipts = {ReceiptEntry{.delivered_timestamp = 1},
                     ReceiptEntry{.delivered_timestamp = 2}},
    };
    EXPECT_EQ(decoded, expected);
}

TEST(WebMessageInfoRecord, AnEntryThatFailsIsNotAppended) {
    WebMessageInfo record;
    const Bytes whole = bytes({0xC2, 0x02, 0x02, 0x10, 0x01});
    const Bytes cut = bytes({0xC2, 0x02, 0x03, 0x0A, 0x05, 0x61, 0x62, 0x63, 0x64, 0x65});
    EXPECT_EQ(merge_into(record, whole + cut), cut_short);
    EXPECT_EQ(record.receipts, std::vector<ReceiptEntry>{ReceiptEntry{.delivered_timestamp = 1}});

    // The same for an add-on whose decrypted vote runs past its end.
    WebMessageInfo with_add_on;
    EXPECT_EQ(merge_into(with_add_on, bytes({0xA2, 0x04, 0x04, 0x42, 0x02, 0x12, 0x03})),
              cut_short);
    EXPECT_TRUE(with_add_on.add_ons.empty());
}

TEST(WebMessageInfoRecord, ListElementsShareOneBudget) {
    const Bytes receipt = bytes({0xC2, 0x02, 0x00});

    // Room for one receipt and a little more: the second fails and takes nothing.
    DecodeBudget budget{.element_memory = sizeof(ReceiptEntry) + 8};
    WebMessageInfo record;
    EXPECT_EQ(merge_into(record, receipt + receipt, DecodeContext::top_level(budget)),
              "element memory limit exceeded");
    EXPECT_EQ(record.receipts.size(), 1u);
    EXPECT_EQ(budget.element_memory, 8u);

    // A text is checked before it is charged, so bad UTF-8 wins over a spent budget.
    const Bytes valid_text = bytes({0xE2, 0x01, 0x01, 0x61});
    const Bytes invalid_text = bytes({0xE2, 0x01, 0x01, 0xFF});
    EXPECT_EQ(merge_into(record, invalid_text, DecodeContext::top_level(budget)), bad_utf8);
    EXPECT_EQ(merge_into(record, valid_text, DecodeContext::top_level(budget)),
              "element memory limit exceeded");
    EXPECT_TRUE(record.texts_28.empty());

    // A receipt and the device text inside it come out of the same counter.
    DecodeBudget exact{.element_memory = sizeof(ReceiptEntry) + sizeof(std::string) + 1};
    WebMessageInfo nested;
    EXPECT_EQ(merge_into(nested, bytes({0xC2, 0x02, 0x03, 0x2A, 0x01, 0x61}),
                         DecodeContext::top_level(exact)),
              "merged");
    EXPECT_EQ(exact.element_memory, 0u);
}

// ---------------------------------------------------------------------------------------------
// Records of the envelope

TEST(EnvelopeRecords, GoldenEncodings) {
    expect_golden<EnvelopeRecord44>({
        // Field 44 has no presence: written even at 0.
        {"nothing set", {}, bytes({0xE0, 0x02, 0x00})},
        {"both", {.value_44 = 1, .value_45 = 0}, bytes({0xE0, 0x02, 0x01, 0xE8, 0x02, 0x00})},
    });
    expect_golden<EnvelopeRecord72>({
        // Four plain texts: all written, empty or not.
        {"nothing set", {}, bytes({0x0A, 0x00, 0x12, 0x00, 0x1A, 0x00, 0x22, 0x00})},
        {"third text",
         {.text_3 = "c"},
         bytes({0x0A, 0x00, 0x12, 0x00, 0x1A, 0x01, 0x63, 0x22, 0x00})},
    });
    expect_golden<TaggedValue>({
        {"full value, first kind",
         {.value = 0xFFFFFFFF, .kind = TaggedValue::Kind::KIND_1},
         bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x10, 0x01})},
    });
    expect_golden<PaymentInfo>({
        {"kind 0, two amounts",
         {.kind_1 = PaymentInfo::Kind1::KIND_1_0,
          .amount_12 = Amount{.value = 1},
          .amount_13 = Amount{}},
         bytes({0x08, 0x00, 0x62, 0x02, 0x08, 0x01, 0x6A, 0x00})},
    });
    expect_golden<AddOnEntry>({
        {"kind 0, tagged value, key, both decrypted halves",
         {.kind_1 = AddOnEntry::Kind1::KIND_1_0,
          .tagged_value = TaggedValue{},
          .key = MessageKey{},
          .decrypted_add_on = DecryptedAddOn{.event_response = EventResponse{},
                                             .poll_vote = PollVote{.selected_options = {Bytes{}}}}},
         bytes(
             {0x08, 0x00, 0x32, 0x00, 0x3A, 0x00, 0x42, 0x06, 0x0A, 0x00, 0x12, 0x02, 0x0A, 0x00})},
    });
    expect_golden<EnvelopeRecord46>({
        {"entries in order",
         {.flag_1 = false,
          .entries = {EnvelopeRecord46Entry{.data_2 = Bytes{0xFF}},
                      EnvelopeRecord46Entry{.text_1 = ""}}},
         bytes({0x08, 0x00, 0x12, 0x03, 0x12, 0x01, 0xFF, 0x12, 0x02, 0x0A, 0x00})},
    });
}

TEST(EnvelopeRecords, FieldsWithoutPresenceDecode) {
    // Fields 1 and 2 of record 44 are not its own and are skipped; 44 stays 0.
    EXPECT_EQ(decode_record<EnvelopeRecord44>(bytes({0x08, 0x05, 0x12, 0x00, 0xE8, 0x02, 0x03})),
              (EnvelopeRecord44{.value_44 = 0, .value_45 = 3}));
    EXPECT_EQ(decode_record<EnvelopeRecord44>(bytes({0xE0, 0x02, 0x09, 0xE0, 0x02, 0x00})).value_44,
              0u);

    const EnvelopeRecord72 texts = decode_record<EnvelopeRecord72>(bytes({0x1A, 0x01, 0x63}));
    EXPECT_EQ(texts, (EnvelopeRecord72{.text_1 = "", .text_2 = "", .text_3 = "c", .text_4 = ""}));
    EXPECT_EQ(record_error<EnvelopeRecord72>(bytes({0x22, 0x01, 0xFF})), bad_utf8);
}

TEST(EnvelopeRecords, EntriesDecode) {
    // Two votes merge, options in order; an empty vote is present with none.
    const PollUpdateEntry votes = decode_record<PollUpdateEntry>(
        bytes({0x12, 0x03, 0x0A, 0x01, 0x01, 0x12, 0x03, 0x0A, 0x01, 0x02}));
    EXPECT_EQ(votes.vote, (PollVote{.selected_options = {Bytes{1}, Bytes{2}}}));
    EXPECT_EQ(decode_record<PollUpdateEntry>(bytes({0x12, 0x00})).vote, PollVote{});

    // The guest count keeps the low 32 bits of a ten-byte varint.
    const EventResponseEntry answer = decode_record<EventResponseEntry>(
        bytes({0x1A, 0x0B, 0x18, 0x87, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}));
    ASSERT_TRUE(answer.event_response);
    EXPECT_EQ(answer.event_response->guest_count, 7);

    // A receipt's read time of 0 is present; without field 3 it is absent.
    EXPECT_EQ(decode_record<ReceiptEntry>(bytes({0x18, 0x00})).read_timestamp, 0);
    EXPECT_FALSE(decode_record<ReceiptEntry>(bytes({0x10, 0x05})).read_timestamp);

    // The two amounts stay apart; a second field 12 merges into the first.
    const PaymentInfo amounts = decode_record<PaymentInfo>(
        bytes({0x62, 0x02, 0x08, 0x01, 0x6A, 0x02, 0x08, 0x02, 0x62, 0x03, 0x1A, 0x01, 0x45}));
    EXPECT_EQ(amounts, (PaymentInfo{.amount_12 = Amount{.value = 1, .currency_code = "E"},
                                    .amount_13 = Amount{.value = 2}}));
}

TEST(EnvelopeRecords, DecryptedHalvesSitTwoLevelsBelowTheAddOn) {
    const Bytes vote = bytes({0x42, 0x02, 0x12, 0x00});
    const Bytes answer = bytes({0x42, 0x02, 0x0A, 0x00});
    EXPECT_EQ(merge_at_depth<AddOnEntry>(vote, 3), "");
    EXPECT_EQ(merge_at_depth<AddOnEntry>(answer, 3), "");
    EXPECT_EQ(merge_at_depth<AddOnEntry>(vote, 2), "recursion limit exceeded");
    EXPECT_EQ(merge_at_depth<AddOnEntry>(answer, 2), "recursion limit exceeded");
}
}  // namespace
}  // namespace corvana_proto
