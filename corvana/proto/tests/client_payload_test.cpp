// The login payload and the side payloads that travel encrypted on their own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_proto/schema/client_payload.hpp"
#include "entry_points.hpp"

namespace corvana_proto {
namespace {

using test_support::bytes;
using test_support::Bytes;
using test_support::decode;
using test_support::decode_error;
using test_support::decode_record;
using test_support::encode;
using test_support::expect_golden;
using test_support::merge_into;
using test_support::minus_one;
using test_support::operator+;
using test_support::repeat;
using test_support::slot_sizes;

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// The other names the records go by.
static_assert(std::is_same_v<VersionNumbers, AppVersion>);
static_assert(std::is_same_v<WebInfo, ClientInfo>);
static_assert(std::is_same_v<WebInfoPayload, ClientInfo::WebInfoPayload>);
static_assert(std::is_same_v<DevicePairingData, RegistrationData>);

// ---------------------------------------------------------------------------------------------
// The login payload

// The user agent of the default device settings, for client version 2.3000.1.
UserAgent default_user_agent() {
    return UserAgent{.platform = AgentPlatform::AGENT_PLATFORM_14,
                     .app_version = AppVersion{.primary = 2, .secondary = 3000, .tertiary = 1},
                     .code_3 = "000",
                     .code_4 = "000",
                     .version_text = "0.1.0",
                     .vendor_text = "",
                     .device_text = "Desktop",
                     .build_text = "0.1.0",
                     .option_10 = UserAgent::Option10::OPTION_10_0,
                     .locale_language = "en",
                     .locale_country = "US"};
}

const Bytes default_user_agent_bytes =
    bytes({0x08, 0x0E, 0x12, 0x07, 0x08, 0x02, 0x10, 0xB8, 0x17, 0x18, 0x01}) +
    bytes({0x1A, 0x03}) + text("000") + bytes({0x22, 0x03}) + text("000") +
    bytes({0x2A, 0x05}) + text("0.1.0") + bytes({0x32, 0x00}) + bytes({0x3A, 0x07}) +
    text("Desktop") + bytes({0x42, 0x05}) + text("0.1.0") + bytes({0x50, 0x00}) +
    bytes({0x5A, 0x02}) + text("en") + bytes({0x62, 0x02}) + text("US");

ClientInfo only_option_4() {
    return ClientInfo{.option_4 = ClientInfo::Option4::OPTION_4_0};
}

// What every payload carries besides the user agent.
ClientPayload base_payload() {
    ClientPayload payload;
    payload.user_agent = default_user_agent();
    payload.client_info = only_option_4();
    payload.option_12 = ClientPayload::Option12::OPTION_12_1;
    payload.option_13 = ClientPayload::Option13::OPTION_13_1;
    return payload;
}

TEST(ClientPayloadRecord, UserAgentOfTheDefaultSettings) {
    ASSERT_EQ(default_user_agent_bytes.size(), 56u);
    expect_golden<UserAgent>({{"default settings", default_user_agent(), default_user_agent_bytes}});
    // Its one slot is the version's.
    EXPECT_EQ(slot_sizes(default_user_agent()), (std::vector<std::uint32_t>{7}));
}

TEST(ClientPayloadRecord, LoginPayload) {
    ClientPayload login = base_payload();
    login.user_number = 123;
    login.flag_3 = false;
    login.device = 2;
    login.counter_24 = 5;
    login.flag_33 = true;
    login.flag_41 = false;

    const Bytes expected = bytes({0x08, 0x7B, 0x18, 0x00, 0x2A, 0x38}) + default_user_agent_bytes +
                           bytes({0x32, 0x02, 0x20, 0x00,  // client info holding only field 4
                                  0x60, 0x01, 0x68, 0x01, 0x90, 0x01, 0x02, 0xC0, 0x01, 0x05,
                                  0x88, 0x02, 0x01, 0xC8, 0x02, 0x00});
    EXPECT_EQ(encode(login), expected);
    EXPECT_EQ(decode<ClientPayload>(expected), login);
    // User agent, its version, client info.
    EXPECT_EQ(slot_sizes(login), (std::vector<std::uint32_t>{56, 7, 2}));

    // A user part that is not a number leaves field 1 out and nothing else changes.
    login.user_number.reset();
    EXPECT_EQ(encode(login), Bytes(expected.begin() + 2, expected.end()));
}

TEST(ClientPayloadRecord, RegistrationPayload) {
    const DeviceProps props{.os = "test",
                            .version = AppVersion{.primary = 0, .secondary = 1, .tertiary = 0},
                            .platform_type = DeviceProps::PlatformType::PLATFORM_TYPE_0,
                            .require_full_sync = false,
                            .history_sync_config = HistorySyncConfig{}};
    const Bytes props_bytes = encode(props);
    ASSERT_EQ(props_bytes.size(), 20u);

    ClientPayload registration = base_payload();
    registration.flag_3 = false;
    registration.push_name = "Ana";
    registration.registration_data =
        RegistrationData{.registration_id = bytes({0x00, 0x00, 0x30, 0x39}),
                         .key_type = bytes({0x05}),
                         .identity_key = repeat(0x11, 32),
                         .signed_pre_key_id = bytes({0x00, 0x00, 0x01}),
                         .signed_pre_key = repeat(0x22, 32),
                         .signed_pre_key_signature = repeat(0x33, 64),
                         .build_hash = repeat(0x44, 16),
                         .device_props = props_bytes};
    registration.flag_33 = false;

    const Bytes registration_bytes =
        bytes({0x0A, 0x04, 0x00, 0x00, 0x30, 0x39, 0x12, 0x01, 0x05, 0x1A, 0x20}) +
        repeat(0x11, 32) + bytes({0x22, 0x03, 0x00, 0x00, 0x01, 0x2A, 0x20}) + repeat(0x22, 32) +
        bytes({0x32, 0x40}) + repeat(0x33, 64) + bytes({0x3A, 0x10}) + repeat(0x44, 16) +
        bytes({0x42, 0x14}) + props_bytes;
    ASSERT_EQ(registration_bytes.size(), 188u);

    const Bytes expected = bytes({0x18, 0x00, 0x2A, 0x38}) + default_user_agent_bytes +
                           bytes({0x32, 0x02, 0x20, 0x00, 0x3A, 0x03}) + text("Ana") +
                           bytes({0x60, 0x01, 0x68, 0x01, 0x9A, 0x01, 0xBC, 0x01}) +
                           registration_bytes + bytes({0x88, 0x02, 0x00});
    EXPECT_EQ(encode(registration), expected);
    EXPECT_EQ(decode<ClientPayload>(expected), registration);
    // The registration data comes after the client info; its contents are bytes and take none.
    EXPECT_EQ(slot_sizes(registration), (std::vector<std::uint32_t>{56, 7, 2, 188}));

    // An empty push name is left out, not written empty.
    registration.push_name.reset();
    const Bytes without_name = encode(registration);
    EXPECT_EQ(without_name.size(), expected.size() - 5);
}

TEST(ClientPayloadRecord, FieldsTheClientNeverSets) {
    ClientPayload payload;
    payload.fixed_9 = 0x04030201;
    payload.values_14 = {-1, 2};
    payload.record_15 = ClientPayload::Record15{
        .option_15 = ClientPayload::Record15::Option15::OPTION_15_0, .flag_16 = true};
    payload.number_16 = 300;
    payload.record_38 =
        ClientPayload::Record38{.number_1 = 1, .bytes_2 = bytes({0xAB}), .flag_3 = true};
    payload.option_40 = ClientPayload::Option40::OPTION_40_1;
    payload.fixed_43 = 7;
    payload.texts_47 = {"a", ""};
    payload.bytes_48 = Bytes{};

    const Bytes expected =
        bytes({0x4D, 0x01, 0x02, 0x03, 0x04}) +
        bytes({0x70}) + minus_one + bytes({0x70, 0x02}) +  // a tag per element, -1 in ten bytes
        bytes({0x7A, 0x05, 0x78, 0x00, 0x80, 0x01, 0x01}) + bytes({0x80, 0x01, 0xAC, 0x02}) +
        bytes({0xB2, 0x02, 0x07, 0x08, 0x01, 0x12, 0x01, 0xAB, 0x18, 0x01}) +
        bytes({0xC0, 0x02, 0x01}) + bytes({0xDD, 0x02, 0x07, 0x00, 0x00, 0x00}) +
        bytes({0xFA, 0x02, 0x01, 0x61, 0xFA, 0x02, 0x00}) + bytes({0x82, 0x03, 0x00});
    EXPECT_EQ(encode(payload), expected);
    EXPECT_EQ(decode<ClientPayload>(expected), payload);
    EXPECT_EQ(slot_sizes(payload), (std::vector<std::uint32_t>{5, 7}));

    // A packed run of field 14 is read as well.
    EXPECT_EQ(decode<ClientPayload>(bytes({0x72, 0x02, 0x03, 0x04})).values_14,
              (std::vector<std::int32_t>{3, 4}));
}

TEST(ClientPayloadRecord, NestedRecordGoldens) {
    expect_golden<UserAgent>({
        {"fields 13 to 17, two-byte tags from 16",
         {.text_13 = "a",
          .text_14 = "",
          .option_15 = UserAgent::Option15::OPTION_15_0,
          .text_16 = "",
          .option_17 = UserAgent::Option17::OPTION_17_0},
         bytes({0x6A, 0x01, 0x61, 0x72, 0x00, 0x78, 0x00, 0x82, 0x01, 0x00, 0x88, 0x01, 0x00})},
    });
    expect_golden<AppVersion>({
        {"the two parts the client leaves out", {.quaternary = 4, .quinary = 5},
         bytes({0x20, 0x04, 0x28, 0x05})},
        {"empty", {}, Bytes{}},
    });
    expect_golden<ClientInfo>({
        {"only field 4", only_option_4(), bytes({0x20, 0x00})},
        {"texts around the flag record",
         {.text_1 = "x",
          .web_info_payload = ClientInfo::WebInfoPayload{.flag_9 = false, .text_10 = "a"},
          .text_6 = ""},
         bytes({0x0A, 0x01, 0x78, 0x1A, 0x05, 0x48, 0x00, 0x52, 0x01, 0x61, 0x32, 0x00})},
    });
}

TEST(ClientPayloadRecord, WellFilledRoundTrip) {
    ClientPayload payload = base_payload();
    payload.user_agent = UserAgent{.platform = AgentPlatform::AGENT_PLATFORM_14,
                                   .app_version = AppVersion{.primary = 2},
                                   .version_text = "0.1.0"};
    payload.client_info = ClientInfo{
        .text_1 = "x",
        .text_2 = "y",
        .web_info_payload = ClientInfo::WebInfoPayload{.flag_1 = true, .text_11 = "ab"},
        .option_4 = ClientInfo::Option4::OPTION_4_0,
        .text_5 = "",
        .text_6 = "z"};
    payload.user_number = 18'446'744'073'709'551'615u;
    payload.flag_3 = true;
    payload.push_name = "p";
    payload.fixed_9 = 0xFFFFFFFF;
    payload.flag_10 = false;
    payload.values_14 = {0, -7, 2'147'483'647};
    payload.record_15 = ClientPayload::Record15{.flag_16 = false};
    payload.number_16 = 4'294'967'295u;
    payload.device = 99;
    payload.registration_data = RegistrationData{.key_type = bytes({0x05})};
    payload.option_20 = ClientPayload::Option20::OPTION_20_0;
    payload.bytes_21 = bytes({0x01});
    payload.bytes_22 = Bytes{};
    payload.flag_23 = true;
    payload.counter_24 = -2;
    payload.option_30 = ClientPayload::Option30::OPTION_30_0;
    payload.number_31 = 31;
    payload.bytes_32 = bytes({0x32});
    payload.flag_33 = true;
    payload.bytes_34 = bytes({0x34});
    payload.number_36 = -36;
    payload.number_37 = 37;
    payload.record_38 = ClientPayload::Record38{.number_1 = 0, .bytes_2 = bytes({1, 2, 3})};
    payload.option_40 = ClientPayload::Option40::OPTION_40_0;
    payload.flag_41 = false;
    payload.option_42 = ClientPayload::Option42::OPTION_42_1;
    payload.fixed_43 = 0;
    payload.flag_44 = true;
    payload.number_45 = 45;
    payload.number_46 = -46;
    payload.texts_47 = {"one", "two"};
    payload.bytes_48 = bytes({0x48});

    EXPECT_EQ(decode<ClientPayload>(encode(payload)), payload);
    // User agent, its version, client info, its flag record, field 15, registration data, field
    // 38: the order in which the record is written.
    EXPECT_EQ(slot_sizes(payload), (std::vector<std::uint32_t>{13, 2, 21, 6, 3, 3, 7}));
}

TEST(ClientPayloadRecord, DevicePropsGolden) {
    // The history-sync settings take a slot after the version's even when empty.
    const DeviceProps props{.os = "test",
                            .version = AppVersion{.primary = 0, .secondary = 1, .tertiary = 0},
                            .platform_type = DeviceProps::PlatformType::PLATFORM_TYPE_0,
                            .require_full_sync = false,
                            .history_sync_config = HistorySyncConfig{}};
    const Bytes expected = bytes({0x0A, 0x04}) + text("test") +
                           bytes({0x12, 0x06, 0x08, 0x00, 0x10, 0x01, 0x18, 0x00, 0x18, 0x00,
                                  0x20, 0x00, 0x2A, 0x00});
    EXPECT_EQ(encode(props), expected);
    EXPECT_EQ(decode<DeviceProps>(expected), props);
    EXPECT_EQ(slot_sizes(props), (std::vector<std::uint32_t>{6, 0}));
}

TEST(ClientPayloadRecord, EncodeRefusesBadText) {
    ClientPayload payload;
    payload.push_name = std::string("\xC3\x28");
    EXPECT_FALSE(ClientPayload::encode_to_vec(payload));
}

// ---------------------------------------------------------------------------------------------
// Event answers

TEST(EventResponseRecord, Golden) {
    expect_golden<EventResponse>({
        {"every field",
         {.response = EventResponseKind::EVENT_RESPONSE_KIND_3,
          .timestamp_ms = 1'700'000'000'000,
          .guest_count = 2},
         bytes({0x08, 0x03, 0x10, 0x80, 0xD0, 0x95, 0xFF, 0xBC, 0x31, 0x18, 0x02})},
        {"kind 0 and no guests are written",
         {.response = EventResponseKind::EVENT_RESPONSE_KIND_0, .guest_count = 0},
         bytes({0x08, 0x00, 0x18, 0x00})},
        {"a negative count takes ten bytes", {.guest_count = -1}, bytes({0x18}) + minus_one},
    });
    EXPECT_EQ(encode(EventResponse{.guest_count = -1}), bytes({0x18}) + minus_one);
    EXPECT_EQ(encode(EventResponse{}), Bytes{});
}

TEST(EventResponseRecord, UndeclaredKindsAreDropped) {
    EXPECT_FALSE(decode<EventResponse>(bytes({0x08, 0x05})).response);
    EXPECT_EQ(decode<EventResponse>(bytes({0x08, 0x03})).response,
              EventResponseKind::EVENT_RESPONSE_KIND_3);
    // A later undeclared number keeps the earlier answer.
    EXPECT_EQ(decode<EventResponse>(bytes({0x08, 0x01, 0x08, 0x04})).response,
              EventResponseKind::EVENT_RESPONSE_KIND_1);
    // The low 32 bits decide: 2^32 + 2 reads as 2.
    EXPECT_EQ(decode<EventResponse>(bytes({0x08, 0x82, 0x80, 0x80, 0x80, 0x10})).response,
              EventResponseKind::EVENT_RESPONSE_KIND_2);
    // The count keeps the low 32 bits as well.
    EXPECT_EQ(decode<EventResponse>(bytes({0x18, 0x82, 0x80, 0x80, 0x80, 0x10})).guest_count, 2);
}

TEST(EventResponseRecord, Decoding) {
    // An unknown field is skipped and not kept.
    const EventResponse skipped = decode<EventResponse>(bytes({0x4A, 0x01, 0x00, 0x10, 0x05}));
    EXPECT_EQ(skipped, EventResponse{.timestamp_ms = 5});
    EXPECT_EQ(encode(skipped), bytes({0x10, 0x05}));

    EXPECT_EQ(decode_error<EventResponse>(bytes({0x0A, 0x00})),
              "wire type mismatch on field 1: expected 0, got 2");
    EXPECT_EQ(decode_error<EventResponse>(bytes({0x10, 0x80})), "unexpected end of buffer");
}

// ---------------------------------------------------------------------------------------------
// Message-secret envelopes

TEST(MessageSecretMessageRecord, Golden) {
    const MessageSecretMessage full{
        .aux_fixed = 0x04030201, .enc_iv = bytes({0x01, 0x02}), .enc_payload = Bytes{}};
    const Bytes expected =
        bytes({0x0D, 0x01, 0x02, 0x03, 0x04, 0x12, 0x02, 0x01, 0x02, 0x1A, 0x00});
    EXPECT_EQ(encode(full), expected);
    EXPECT_EQ(decode<MessageSecretMessage>(expected), full);
}

TEST(MessageSecretMessageRecord, DecodeErrors) {
    const struct {
        std::string_view name;
        Bytes input;
        std::string_view expected;
    } cases[] = {
        {"field 1 as a varint", bytes({0x08, 0x01}),
         "wire type mismatch on field 1: expected 5, got 0"},
        {"field 1 three bytes short", bytes({0x0D, 0x01}), "unexpected end of buffer"},
        {"payload past the end", bytes({0x1A, 0x03, 0x00}), "unexpected end of buffer"},
        {"iv as a varint", bytes({0x10, 0x00}),
         "wire type mismatch on field 2: expected 2, got 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_error<MessageSecretMessage>(c.input), c.expected) << c.name;
}

// ---------------------------------------------------------------------------------------------
// Address migration mappings

TEST(LidMigrationMappingRecords, Golden) {
    const LidMigrationMappingPayload payload{
        .mappings = {LidMigrationMapping{.pn = 1, .lid = 2, .preferred_lid = 0},
                     LidMigrationMapping{}},
        .extra_value = 7};
    const Bytes expected =
        bytes({0x0A, 0x06, 0x08, 0x01, 0x10, 0x02, 0x18, 0x00, 0x0A, 0x00, 0x10, 0x07});
    EXPECT_EQ(encode(payload), expected);
    const LidMigrationMappingPayload decoded = decode<LidMigrationMappingPayload>(expected);
    EXPECT_EQ(decoded, payload);
    // A present preferred LID of 0 stays present, so the caller can fall back to `lid`.
    EXPECT_EQ(decoded.mappings[0].preferred_lid, 0u);
    EXPECT_EQ(slot_sizes(payload), (std::vector<std::uint32_t>{6, 0}));
}

TEST(LidMigrationMappingRecords, NumbersWithoutPresence) {
    // Zero is not written; a missing number reads as 0.
    expect_golden<LidMigrationMapping>({
        {"zero phone number", {.pn = 0, .lid = 5}, bytes({0x10, 0x05})},
        {"both zero", {}, Bytes{}},
        {"largest numbers",
         {.pn = 18'446'744'073'709'551'615u, .lid = 1},
         bytes({0x08}) + repeat(0xFF, 9) + bytes({0x01, 0x10, 0x01})},
    });
    EXPECT_EQ(decode_record<LidMigrationMapping>(bytes({0x10, 0x09})).pn, 0u);
    // An explicit zero reads the same as a missing one.
    EXPECT_EQ(decode_record<LidMigrationMapping>(bytes({0x08, 0x00})), LidMigrationMapping{});
}

TEST(LidMigrationMappingRecords, DecodeErrors) {
    const struct {
        std::string_view name;
        Bytes input;
        std::string_view expected;
    } cases[] = {
        {"mappings as a varint", bytes({0x08, 0x01}),
         "wire type mismatch on field 1: expected 2, got 0"},
        {"mapping longer than the input", bytes({0x0A, 0x03, 0x08, 0x01}),
         "unexpected end of buffer"},
        {"mapping field running past the mapping", bytes({0x0A, 0x01, 0x08, 0x01}),
         "unexpected end of buffer"},
        {"mapping length of 2^31", bytes({0x0A, 0x80, 0x80, 0x80, 0x80, 0x08}),
         "message length exceeds the size limit (2 GiB protobuf maximum, or a configured "
         "DecodeOptions limit)"},
        {"extra value as bytes", bytes({0x12, 0x00}),
         "wire type mismatch on field 2: expected 0, got 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_error<LidMigrationMappingPayload>(c.input), c.expected) << c.name;
}

TEST(LidMigrationMappingRecords, ElementMemory) {
    // Each mapping is charged before it is read; a refused one is not appended.
    const Bytes two = bytes({0x0A, 0x02, 0x08, 0x01, 0x0A, 0x02, 0x08, 0x02});
    for (std::size_t fit : {2u, 1u}) {
        SCOPED_TRACE(fit);
        DecodeBudget budget;
        budget.element_memory = fit * sizeof(LidMigrationMapping);
        LidMigrationMappingPayload payload;
        const std::string result =
            merge_into(payload, two, DecodeContext::top_level(budget));
        if (fit == 2) {
            EXPECT_EQ(result, "merged");
            EXPECT_EQ(payload.mappings.size(), 2u);
            EXPECT_EQ(payload.mappings[1].pn, 2u);
        } else {
            EXPECT_EQ(result, "element memory limit exceeded");
            EXPECT_EQ(payload.mappings.size(), 1u);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Media retries

TEST(MediaRetryRecords, RequestGolden) {
    EXPECT_EQ(encode(MediaRetryRequest{.stanza_id = "id1"}), bytes({0x0A, 0x03}) + text("id1"));
    EXPECT_EQ(encode(MediaRetryRequest{.stanza_id = ""}), bytes({0x0A, 0x00}));
    EXPECT_EQ(encode(MediaRetryRequest{}), Bytes{});
    EXPECT_EQ(decode<MediaRetryRequest>(bytes({0x0A, 0x01, 0x61})).stanza_id, "a");
}

TEST(MediaRetryRecords, NotificationGoldenAndView) {
    const MediaRetryNotification full{
        .stanza_id = "s",
        .direct_path = "/p",
        .result = MediaRetryResult::MEDIA_RETRY_RESULT_SUCCESS,
        .aux_bytes = bytes({0xFF})};
    const Bytes expected =
        bytes({0x0A, 0x01, 0x73, 0x12, 0x02, 0x2F, 0x70, 0x18, 0x01, 0x22, 0x01, 0xFF});
    EXPECT_EQ(encode(full), expected);
    EXPECT_EQ(decode<MediaRetryNotification>(expected), full);

    // The view's ranges lie in the input.
    auto view = MediaRetryNotification::decode_view(expected, 100);
    ASSERT_TRUE(view) << view.error().to_string();
    ASSERT_TRUE(view->stanza_id && view->direct_path && view->aux_bytes);
    EXPECT_EQ(*view->stanza_id, "s");
    EXPECT_EQ(*view->direct_path, "/p");
    EXPECT_EQ(view->result, MediaRetryResult::MEDIA_RETRY_RESULT_SUCCESS);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(view->direct_path->data()),
              expected.data() + 5);
    EXPECT_EQ(view->aux_bytes->data(), expected.data() + 11);

    const Bytes empty;
    EXPECT_EQ(MediaRetryNotification::decode_view(empty, 100)->result, std::nullopt);
}

TEST(MediaRetryRecords, NotificationDecoding) {
    // An undeclared result reads as absent, in both forms.
    const Bytes seven = bytes({0x0A, 0x01, 0x73, 0x18, 0x07});
    EXPECT_EQ(decode<MediaRetryNotification>(seven),
              (MediaRetryNotification{.stanza_id = "s"}));
    EXPECT_EQ(MediaRetryNotification::decode_view(seven, 100)->result, std::nullopt);
    EXPECT_EQ(decode<MediaRetryNotification>(bytes({0x18, 0x03, 0x18, 0x04})).result,
              MediaRetryResult::MEDIA_RETRY_RESULT_DECRYPTION_ERROR);

    // A direct path that is not UTF-8 fails, in both forms.
    const Bytes bad_path = bytes({0x12, 0x02, 0xC3, 0x28});
    EXPECT_EQ(decode_error<MediaRetryNotification>(bad_path), "invalid UTF-8 in string field");
    auto view = MediaRetryNotification::decode_view(bad_path, 100);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().to_string(), "invalid UTF-8 in string field");

    // The unchecked bytes field takes anything.
    EXPECT_EQ(decode<MediaRetryNotification>(bytes({0x22, 0x01, 0xC3})).aux_bytes, bytes({0xC3}));
    EXPECT_EQ(decode_error<MediaRetryNotification>(bytes({0x1D, 0x00, 0x00, 0x00, 0x00})),
              "wire type mismatch on field 3: expected 0, got 5");
}

}  // namespace
}  // namespace corvana_proto
