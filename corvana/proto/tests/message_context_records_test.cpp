// The context record beside a message: device lists, secrets, associations, limits.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_proto/schema/message.hpp"
#include "entry_points.hpp"

namespace corvana_proto {
namespace {

using test_support::bytes;
using test_support::Bytes;
using test_support::decode;
using test_support::decode_record;
using test_support::encode;
using test_support::expect_golden;
using test_support::merge_at_depth;
using test_support::merge_into;
using test_support::minus_one;
using test_support::operator+;
using test_support::record_error;
using test_support::repeat;
using test_support::slot_sizes;

using ExpiryType = MessageContextInfo::MessageAddOnExpiryType;
using RenderConfig = MessageContextInfo::WeblinkRenderConfig;
using AssociationType = MessageAssociation::AssociationType;
using ThreadType = ThreadId::ThreadType;

// The flat name the attestation's enum also goes by.
static_assert(std::is_same_v<AttestationAccountType, AccountEncryptionAttestation::AccountType>);

// ---------------------------------------------------------------------------------------------
// Encoding

TEST(MessageContextInfoRecord, GoldenEncodings) {
    expect_golden<MessageContextInfo>({
        {"nothing present", {}, Bytes{}},
        {"a 32-byte secret",
         {.message_secret = repeat(0x5A, 32)},
         bytes({0x1A, 0x20}) + repeat(0x5A, 32)},
        {"negative list version", {.device_list_metadata_version = -1}, bytes({0x10}) + minus_one},
        {"negative token version", {.reporting_token_version = -1}, bytes({0x40}) + minus_one},
        {"key indexes run",
         {.device_list_metadata = DeviceListMetadata{.sender_key_indexes = {0, 300}}},
         bytes({0x0A, 0x05, 0x1A, 0x03, 0x00, 0xAC, 0x02})},
        {"empty key indexes write nothing",
         {.device_list_metadata = DeviceListMetadata{}},
         bytes({0x0A, 0x00})},
        {"expiry type",
         {.message_add_on_expiry_type = ExpiryType::DEPENDENT_ON_PARENT},
         bytes({0x48, 0x02})},
        {"false flag is written", {.capi_created_group = false}, bytes({0x58, 0x00})},
        {"empty bytes and text are written",
         {.padding_bytes = Bytes{}, .support_payload = ""},
         bytes({0x22, 0x00, 0x62, 0x00})},
        {"render config 0 takes a two-byte tag",
         {.weblink_render_config = RenderConfig::WEBVIEW},
         bytes({0x80, 0x01, 0x00})},
        {"one thread with a type",
         {.thread_id = {ThreadId{.thread_type = ThreadType::AI_THREAD}}},
         bytes({0x7A, 0x02, 0x08, 0x02})},
        {"one empty thread", {.thread_id = {ThreadId{}}}, bytes({0x7A, 0x00})},
        {"empty attestation",
         {.account_encryption_attestation = AccountEncryptionAttestation{}},
         bytes({0x92, 0x01, 0x00})},
        {"association with type and index",
         {.message_association =
              MessageAssociation{.association_type = AssociationType::MEDIA_ALBUM,
                                 .message_index = 3}},
         bytes({0x52, 0x04, 0x08, 0x01, 0x18, 0x03})},
        {"negative association index",
         {.message_association = MessageAssociation{.message_index = -1}},
         bytes({0x52, 0x0B, 0x18}) + minus_one},
        {"the two-byte tags of fields 17 and 19",
         {.tee_bot_metadata = Bytes{0x01}, .associated_primary_identity_key = Bytes{}},
         bytes({0x8A, 0x01, 0x01, 0x01, 0x9A, 0x01, 0x00})},
    });
}

TEST(MessageContextInfoRecord, NestedRecordsTakeSlotsInFieldOrder) {
    MessageContextInfo record{
        .device_list_metadata = DeviceListMetadata{.sender_key_indexes = {1, 300}},
        .bot_metadata = BotMetadata{},
        .message_association = MessageAssociation{.association_type = AssociationType::MEDIA_ALBUM,
                                                  .parent_message_key = MessageKey{.id = "p"}},
        .limit_sharing = LimitSharing{.sharing_limited = true},
        .limit_sharing_v2 = LimitSharing{},
        .thread_id = {ThreadId{.thread_type = ThreadType::VIEW_REPLIES,
                               .thread_key = MessageKey{.from_me = true}},
                      ThreadId{}},
        .account_encryption_attestation =
            AccountEncryptionAttestation{.account_type = AttestationAccountType::HYBRID_E2EE},
    };
    const Bytes expected = bytes({
        0x0A, 0x05, 0x1A, 0x03, 0x01, 0xAC, 0x02,              // device list
        0x3A, 0x00,                                            // bot metadata
        0x52, 0x07, 0x08, 0x01, 0x12, 0x03, 0x1A, 0x01, 0x70,  // association and its key
        0x6A, 0x02, 0x08, 0x01,                                // limit sharing
        0x72, 0x00,                                            // its second version
        0x7A, 0x06, 0x08, 0x01, 0x12, 0x02, 0x10, 0x01,        // thread and its key
        0x7A, 0x00,                                            // empty thread
        0x92, 0x01, 0x02, 0x08, 0x01,                          // attestation
    });
    EXPECT_EQ(encode(record), expected);
    EXPECT_EQ(decode<MessageContextInfo>(expected), record);

    // Each nested record before the ones it holds; a thread's key right after its thread.
    EXPECT_EQ(slot_sizes(record), (std::vector<std::uint32_t>{5, 0, 7, 3, 2, 0, 6, 2, 0, 2}));
}

TEST(MessageContextInfoRecord, WellFilledRecordRoundTrips) {
    const MessageContextInfo record{
        .device_list_metadata = DeviceListMetadata{.sender_key_hash = Bytes{0x01, 0x02},
                                                   .sender_timestamp = 1'700'000'000,
                                                   .sender_key_indexes = {0, 1, 0xFFFF'FFFF},
                                                   .sender_account_type = AccountType::HOSTED,
                                                   .receiver_account_type = AccountType::NON_E2EE,
                                                   .recipient_key_hash = Bytes{},
                                                   .recipient_timestamp = 0,
                                                   .recipient_key_indexes = {7}},
        .device_list_metadata_version = -5,
        .message_secret = repeat(0x11, 32),
        .padding_bytes = repeat(0x00, 3),
        .message_add_on_duration_in_secs = 86'400,
        .bot_message_secret = Bytes{0x22},
        .bot_metadata = BotMetadata{},
        .reporting_token_version = 2,
        .message_add_on_expiry_type = ExpiryType::STATIC,
        .message_association =
            MessageAssociation{
                .association_type = AssociationType::POLL_ADD_OPTION,
                .parent_message_key =
                    MessageKey{
                        .remote_jid = "r@s", .from_me = false, .id = "ID", .participant = "p@s"},
                .message_index = 0},
        .capi_created_group = true,
        .support_payload = "{\"ticket\":\"é\"}",
        .limit_sharing = LimitSharing{.sharing_limited = true,
                                      .trigger = LimitSharing::Trigger::BIZ_SUPPORTS_FB_HOSTING,
                                      .limit_sharing_setting_timestamp = -1,
                                      .initiated_by_me = false},
        .limit_sharing_v2 = LimitSharing{.trigger = LimitSharing::Trigger::UNKNOWN_GROUP},
        .thread_id = {ThreadId{.thread_type = ThreadType::AI_THREAD,
                               .thread_key = MessageKey{.id = "t1"}},
                      ThreadId{.thread_key = MessageKey{}}},
        .weblink_render_config = RenderConfig::SYSTEM,
        .tee_bot_metadata = Bytes{0xFE},
        .account_encryption_attestation =
            AccountEncryptionAttestation{.account_type = AttestationAccountType::NON_E2EE},
        .associated_primary_identity_key = repeat(0x05, 33),
    };
    const Bytes encoded = encode(record);
    EXPECT_EQ(decode<MessageContextInfo>(encoded), record);
    EXPECT_EQ(encode(decode<MessageContextInfo>(encoded)), encoded);
}

TEST(MessageContextInfoRecord, NestedRecordGoldens) {
    // Both key-index lists are sent as one run each; 6 and 7 carry nothing.
    expect_golden<DeviceListMetadata>({
        {"every field, empty hash and zero time included",
         {.sender_key_hash = Bytes{0xAA},
          .sender_timestamp = 1,
          .sender_key_indexes = {2},
          .sender_account_type = AccountType::HOSTED,
          .receiver_account_type = AccountType::NON_E2EE,
          .recipient_key_hash = Bytes{},
          .recipient_timestamp = 0,
          .recipient_key_indexes = {0, 128}},
         bytes({0x0A, 0x01, 0xAA, 0x10, 0x01, 0x1A, 0x01, 0x02, 0x20, 0x01, 0x28,
                0x02, 0x42, 0x00, 0x48, 0x00, 0x52, 0x03, 0x00, 0x80, 0x01})},
        {"account type 0 is written",
         {.receiver_account_type = AccountType::E2EE},
         bytes({0x28, 0x00})},
    });
    expect_golden<LimitSharing>({
        {"every field",
         {.sharing_limited = false,
          .trigger = LimitSharing::Trigger::UNKNOWN_GROUP,
          .limit_sharing_setting_timestamp = -1,
          .initiated_by_me = true},
         bytes({0x08, 0x00, 0x10, 0x03, 0x18}) + minus_one + bytes({0x20, 0x01})},
    });
    expect_golden<ThreadId>({
        {"type and key",
         {.thread_type = ThreadType::AI_THREAD, .thread_key = MessageKey{.remote_jid = "j"}},
         bytes({0x08, 0x02, 0x12, 0x03, 0x0A, 0x01, 0x6A})},
    });
    expect_golden<AccountEncryptionAttestation>({
        {"type", {.account_type = AttestationAccountType::NON_E2EE}, bytes({0x08, 0x02})},
    });
}

TEST(MessageContextInfoRecord, TravelsAsMessageField35) {
    Message message;
    message.message_context_info = MessageContextInfo{.message_secret = Bytes{0x01}};
    expect_golden<Message>({{"secret only", message, bytes({0x9A, 0x02, 0x03, 0x1A, 0x01, 0x01})}});
}

TEST(MessageContextInfoRecord, EncodeRefusesTextThatIsNotUtf8) {
    const MessageContextInfo record{.support_payload = std::string("\xC3")};
    const auto encoded = MessageContextInfo::encode_to_vec(record);
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error().to_string(), "a text field to encode is not valid UTF-8");
}

// ---------------------------------------------------------------------------------------------
// Decoding

TEST(MessageContextInfoRecord, UndeclaredEnumNumbersAreDropped) {
    using Info = MessageContextInfo;
    // The expiry type has no 0.
    EXPECT_FALSE(decode<Info>(bytes({0x48, 0x00})).message_add_on_expiry_type);
    EXPECT_FALSE(decode<Info>(bytes({0x48, 0x03})).message_add_on_expiry_type);
    EXPECT_EQ(decode<Info>(bytes({0x48, 0x02})).message_add_on_expiry_type,
              ExpiryType::DEPENDENT_ON_PARENT);
    // An undeclared number after a declared one leaves the declared one.
    EXPECT_EQ(decode<Info>(bytes({0x48, 0x01, 0x48, 0x00})).message_add_on_expiry_type,
              ExpiryType::STATIC);

    EXPECT_FALSE(decode<Info>(bytes({0x80, 0x01, 0x02})).weblink_render_config);
    EXPECT_EQ(decode<Info>(bytes({0x80, 0x01, 0x02, 0x80, 0x01, 0x01})).weblink_render_config,
              RenderConfig::SYSTEM);

    EXPECT_FALSE(decode_record<MessageAssociation>(bytes({0x08, 0x15})).association_type);
    EXPECT_EQ(decode_record<MessageAssociation>(bytes({0x08, 0x14})).association_type,
              AssociationType::POLL_ADD_OPTION);

    EXPECT_FALSE(decode_record<ThreadId>(bytes({0x08, 0x03})).thread_type);
    EXPECT_FALSE(decode_record<LimitSharing>(bytes({0x10, 0x04})).trigger);
    EXPECT_FALSE(decode_record<AccountEncryptionAttestation>(bytes({0x08, 0x03})).account_type);
    // Negative numbers too.
    const DeviceListMetadata list =
        decode_record<DeviceListMetadata>(bytes({0x20, 0x01, 0x20, 0x03, 0x28}) + minus_one);
    EXPECT_EQ(list.sender_account_type, AccountType::HOSTED);
    EXPECT_FALSE(list.receiver_account_type);
}

TEST(MessageContextInfoRecord, KeyIndexesTakeRunsAndSingleValues) {
    // A run of three, then two single values: five in arrival order.
    EXPECT_EQ(decode_record<DeviceListMetadata>(
                  bytes({0x1A, 0x03, 0x01, 0x02, 0x03, 0x18, 0x04, 0x18, 0x05}))
                  .sender_key_indexes,
              (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    // A single value, then a run; each value keeps its low 32 bits.
    EXPECT_EQ(decode_record<DeviceListMetadata>(
                  bytes({0x50, 0x85, 0x80, 0x80, 0x80, 0x10, 0x52, 0x02, 0x07, 0x08}))
                  .recipient_key_indexes,
              (std::vector<std::uint32_t>{5, 7, 8}));
    EXPECT_EQ(record_error<DeviceListMetadata>(bytes({0x1D, 0x00, 0x00, 0x00, 0x00})),
              "wire type mismatch on field 3: expected 2, got 5");
    EXPECT_EQ(record_error<DeviceListMetadata>(bytes({0x52, 0x03, 0x01})),
              "unexpected end of buffer");
}

TEST(MessageContextInfoRecord, RepeatedOccurrences) {
    // Two device lists merge into one.
    const MessageContextInfo lists =
        decode<MessageContextInfo>(bytes({0x0A, 0x02, 0x10, 0x07, 0x0A, 0x03, 0x42, 0x01, 0xAB}));
    EXPECT_EQ(lists.device_list_metadata,
              (DeviceListMetadata{.sender_timestamp = 7, .recipient_key_hash = Bytes{0xAB}}));

    // Each thread is an element of its own, with its own key.
    const MessageContextInfo threads =
        decode<MessageContextInfo>(bytes({0x7A, 0x05, 0x12, 0x03, 0x1A, 0x01, 'a', 0x7A, 0x05, 0x12,
                                          0x03, 0x1A, 0x01, 'b', 0x7A, 0x02, 0x08, 0x01}));
    EXPECT_EQ(threads.thread_id,
              (std::vector<ThreadId>{ThreadId{.thread_key = MessageKey{.id = "a"}},
                                     ThreadId{.thread_key = MessageKey{.id = "b"}},
                                     ThreadId{.thread_type = ThreadType::VIEW_REPLIES}}));

    // The two sharing limits are separate records.
    const MessageContextInfo limits =
        decode<MessageContextInfo>(bytes({0x6A, 0x02, 0x08, 0x01, 0x72, 0x02, 0x10, 0x01}));
    EXPECT_EQ(limits.limit_sharing, (LimitSharing{.sharing_limited = true}));
    EXPECT_EQ(limits.limit_sharing_v2,
              (LimitSharing{.trigger = LimitSharing::Trigger::CHAT_SETTING}));

    // The later secret wins.
    EXPECT_EQ(decode<MessageContextInfo>(bytes({0x1A, 0x01, 0x01, 0x1A, 0x00})).message_secret,
              Bytes{});
}

TEST(MessageContextInfoRecord, UndeclaredFieldsAreSkippedAndNotKept) {
    // Field 20 of the record, field 6 of the device list.
    const MessageContextInfo record = decode<MessageContextInfo>(
        bytes({0xA0, 0x01, 0x05, 0x0A, 0x04, 0x30, 0x01, 0x10, 0x02, 0x58, 0x01}));
    EXPECT_EQ(record,
              (MessageContextInfo{.device_list_metadata = DeviceListMetadata{.sender_timestamp = 2},
                                  .capi_created_group = true}));
    EXPECT_EQ(encode(record), bytes({0x0A, 0x02, 0x10, 0x02, 0x58, 0x01}));
}

TEST(MessageContextInfoRecord, DecodeErrors) {
    struct Case {
        std::string_view name;
        Bytes input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"support payload not UTF-8", bytes({0x62, 0x01, 0xC3}), "invalid UTF-8 in string field"},
        {"secret as a varint", bytes({0x18, 0x01}),
         "wire type mismatch on field 3: expected 2, got 0"},
        {"expiry type with a length", bytes({0x4A, 0x00}),
         "wire type mismatch on field 9: expected 0, got 2"},
        {"thread cut short", bytes({0x7A, 0x03, 0x08, 0x01}), "unexpected end of buffer"},
        {"parent key text not UTF-8", bytes({0x52, 0x05, 0x12, 0x03, 0x0A, 0x01, 0xFF}),
         "invalid UTF-8 in string field"},
        {"device list of 2 GiB", bytes({0x0A, 0x80, 0x80, 0x80, 0x80, 0x08}),
         "message length exceeds the size limit (2 GiB protobuf maximum, or a configured "
         "DecodeOptions limit)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test_support::decode_error<MessageContextInfo>(c.input), c.expected);
    }
}

TEST(MessageContextInfoRecord, NestedRecordsTakeOneLevelEach) {
    const struct {
        std::string_view name;
        Bytes body;
        std::uint32_t enough;
    } cases[] = {
        {"the record itself", Bytes{}, 1},
        {"device list", bytes({0x0A, 0x00}), 2},
        {"bot metadata", bytes({0x3A, 0x00}), 2},
        {"association and its key", bytes({0x52, 0x02, 0x12, 0x00}), 3},
        {"sharing limit", bytes({0x72, 0x00}), 2},
        {"thread and its key", bytes({0x7A, 0x02, 0x12, 0x00}), 3},
        {"attestation", bytes({0x92, 0x01, 0x00}), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(merge_at_depth<MessageContextInfo>(c.body, c.enough), "");
        EXPECT_EQ(merge_at_depth<MessageContextInfo>(c.body, c.enough - 1),
                  "recursion limit exceeded");
    }

    // With no level left the length is not even read.
    const Bytes overlong = repeat(0xFF, 11);
    for (const std::uint32_t budget : {0u, 1u}) {
        MessageContextInfo record;
        InputCursor in(overlong);
        const auto merged =
            MessageContextInfo::merge(record, in, DecodeContext{.recursion_budget = budget});
        ASSERT_FALSE(merged);
        EXPECT_EQ(merged.error().to_string(), budget == 0
                                                  ? "recursion limit exceeded"
                                                  : "varint exceeded maximum length of 10 bytes");
    }
}

TEST(MessageContextInfoRecord, ThreadsAreChargedToElementMemory) {
    MessageContextInfo record;
    std::size_t memory = sizeof(ThreadId);
    EXPECT_EQ(merge_into(record, bytes({0x7A, 0x00, 0x7A, 0x00}),
                         DecodeContext{.recursion_budget = 2, .element_memory = &memory}),
              "element memory limit exceeded");
    EXPECT_EQ(record.thread_id.size(), 1u);

    // The entry point's allowance holds for the whole decode, far below the input's size.
    const std::size_t count = element_memory_allowance / sizeof(ThreadId) + 1;
    Bytes many;
    many.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) many.insert(many.end(), {0x7A, 0x00});
    ASSERT_LT(many.size(), element_memory_allowance);
    EXPECT_EQ(test_support::decode_error<MessageContextInfo>(many),
              "element memory limit exceeded");
}

// ---------------------------------------------------------------------------------------------
// Merging into an existing record

TEST(MessageContextInfoRecord, MergeIntoExistingRecord) {
    MessageContextInfo target{
        .device_list_metadata = DeviceListMetadata{.sender_timestamp = 1},
        .message_secret = Bytes{0x01},
        .support_payload = "kept",
        .thread_id = {ThreadId{.thread_type = ThreadType::VIEW_REPLIES}},
    };
    const MessageContextInfo extra{
        .device_list_metadata = DeviceListMetadata{.recipient_timestamp = 2},
        .message_secret = Bytes{0x02},
        .thread_id = {ThreadId{.thread_type = ThreadType::AI_THREAD}},
    };

    // Nothing to merge leaves the record as it was.
    const MessageContextInfo before = target;
    ASSERT_TRUE(MessageContextInfo::merge_from(target, Bytes{}));
    EXPECT_EQ(target, before);

    // Scalars replaced, lists appended, nested records merged, the rest kept.
    ASSERT_TRUE(MessageContextInfo::merge_from(target, encode(extra)));
    EXPECT_EQ(target, (MessageContextInfo{
                          .device_list_metadata =
                              DeviceListMetadata{.sender_timestamp = 1, .recipient_timestamp = 2},
                          .message_secret = Bytes{0x02},
                          .support_payload = "kept",
                          .thread_id = {ThreadId{.thread_type = ThreadType::VIEW_REPLIES},
                                        ThreadId{.thread_type = ThreadType::AI_THREAD}},
                      }));

    // A fault does not roll back what came before it.
    const auto failed =
        MessageContextInfo::merge_from(target, bytes({0x22, 0x00, 0x62, 0x01, 0xC3}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "invalid UTF-8 in string field");
    EXPECT_EQ(target.padding_bytes, Bytes{});
    EXPECT_EQ(target.support_payload, "kept");
}

TEST(MessageContextInfoRecord, EmptyRecordEncodesToNothing) {
    EXPECT_EQ(MessageContextInfo::encoded_len(MessageContextInfo{}), 0u);
    EXPECT_EQ(encode(MessageContextInfo{}), Bytes{});
    EXPECT_TRUE(slot_sizes(MessageContextInfo{}).empty());
}

}  // namespace
}  // namespace corvana_proto
