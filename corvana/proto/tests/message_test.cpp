// The top-level message record and the small records every content shares: message keys, the
// two-text records, the wrapper and the app-state key fingerprint.

#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "corvana_proto/schema/message.hpp"
#include "entry_points.hpp"

namespace corvana_proto {
namespace {

using test_support::Bytes;
using test_support::bytes;
using test_support::decode;
using test_support::decode_error;
using test_support::encode;
using test_support::operator+;

// A message holding `levels` view-once wrappers, the innermost holding `inner`.
Message wrapped(int levels, Message inner) {
    Message m = std::move(inner);
    for (int i = 0; i < levels; ++i) {
        Message outer;
        outer.view_once_message.emplace().message = std::move(m);
        m = std::move(outer);
    }
    return m;
}

Bytes varint(std::size_t value) {
    Bytes out;
    wire::write_varint(out, value);
    return out;
}

// The bytes of `levels` view-once wrappers (field 37) around the bytes of `inner`.
Bytes wrapped_bytes(int levels, Bytes inner) {
    for (int i = 0; i < levels; ++i) {
        Bytes message = bytes({0x0A}) + varint(inner.size()) + inner;
        inner = bytes({0xAA, 0x02}) + varint(message.size()) + message;
    }
    return inner;
}

// ---------------------------------------------------------------------------------------------
// Encoding

TEST(MessageRecord, GoldenEncodings) {
    Message empty_text;
    empty_text.conversation.emplace();
    Message hi;
    hi.conversation = "hi";
    Message extended;
    extended.extended_text_message.emplace();
    Message payment;
    payment.send_payment_message.emplace();
    Message view_once_empty;
    view_once_empty.view_once_message.emplace().message.emplace();
    Message view_once_absent;
    view_once_absent.view_once_message.emplace();
    Message last;
    last.bot_platform_registration_success_message.emplace().message.emplace();
    const Message nothing;
    Message two_ends;  // set last field first: still written in number order
    two_ends.bot_platform_registration_success_message.emplace();
    two_ends.sender_key_distribution_message.emplace();

    const struct {
        const char* name;
        const Message& message;
        Bytes encoded;
    } cases[] = {
        {"nothing set", nothing, {}},
        {"empty text", empty_text, bytes({0x0A, 0x00})},
        {"text", hi, bytes({0x0A, 0x02, 0x68, 0x69})},
        {"empty extended text", extended, bytes({0x32, 0x00})},
        {"empty payment, two-byte tag", payment, bytes({0x82, 0x01, 0x00})},
        {"wrapper of an empty message", view_once_empty, bytes({0xAA, 0x02, 0x02, 0x0A, 0x00})},
        {"wrapper of nothing", view_once_absent, bytes({0xAA, 0x02, 0x00})},
        {"last field", last, bytes({0x9A, 0x08, 0x02, 0x0A, 0x00})},
        {"number order", two_ends, bytes({0x12, 0x00, 0x9A, 0x08, 0x00})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.message), c.encoded) << c.name;
        EXPECT_EQ(decode<Message>(c.encoded), c.message) << c.name;
    }
}

TEST(MessageRecord, SizePassReservesSlotsInPreOrder) {
    // A view-once wrapper around a message holding an ephemeral wrapper around an empty message:
    // four slots, outermost first.
    Message inner;
    inner.ephemeral_message.emplace().message.emplace();
    Message m;
    m.view_once_message.emplace().message = inner;
    SizeCache cache;
    EXPECT_EQ(Message::compute_size(m, cache), 10u);
    ASSERT_EQ(cache.reserved(), 4u);
    EXPECT_EQ(cache.next(), 7u);  // view-once wrapper
    EXPECT_EQ(cache.next(), 5u);  // the message inside it
    EXPECT_EQ(cache.next(), 2u);  // ephemeral wrapper
    EXPECT_EQ(cache.next(), 0u);  // the empty message inside that

    const struct {
        std::size_t text_length;
        std::uint32_t size;
    } texts[] = {{0, 2}, {127, 129}, {128, 131}};
    for (const auto& t : texts) {
        Message text;
        text.conversation = std::string(t.text_length, 'a');
        SizeCache none;
        EXPECT_EQ(Message::compute_size(text, none), t.size) << t.text_length;
        EXPECT_EQ(none.reserved(), 0u);
    }
}

TEST(MessageRecord, SeventeenthNestedRecordSpillsTheCache) {
    Message m;
    m.image_message.emplace();
    m.contact_message.emplace();
    m.location_message.emplace();
    m.extended_text_message.emplace();
    m.document_message.emplace();
    m.audio_message.emplace();
    m.video_message.emplace();
    m.call.emplace();
    m.chat.emplace();
    m.protocol_message.emplace();
    m.contacts_array_message.emplace();
    m.highly_structured_message.emplace();
    m.send_payment_message.emplace();
    m.live_location_message.emplace();
    m.request_payment_message.emplace();
    m.decline_payment_request_message.emplace();
    SizeCache sixteen;
    Message::compute_size(m, sixteen);
    EXPECT_EQ(sixteen.reserved(), 16u);
    EXPECT_EQ(sixteen.spill_capacity(), 0u);

    m.cancel_payment_request_message.emplace();
    SizeCache seventeen;
    Message::compute_size(m, seventeen);
    EXPECT_EQ(seventeen.reserved(), 17u);
    EXPECT_GT(seventeen.spill_capacity(), 0u);
    EXPECT_EQ(decode<Message>(encode(m)), m);
}

TEST(MessageRecord, TextThatIsNotUtf8IsNotEncoded) {
    Message m;
    m.view_once_message.emplace().message.emplace().conversation = std::string("\xC3\x28", 2);
    auto encoded = Message::encode_to_vec(m);
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error(), EncodeError::invalid_utf8());
    std::vector<std::uint8_t> out{1, 2};
    EXPECT_FALSE(Message::encode_into(m, out));
    EXPECT_EQ(out, bytes({1, 2}));
}

TEST(MessageRecord, EntryPoints) {
    Message m = wrapped(3, Message{});
    m.conversation = "hello";
    const Bytes encoded = encode(m);
    EXPECT_EQ(Message::encoded_len(m), encoded.size());

    // Appending leaves what the vector held and adds the same bytes.
    std::vector<std::uint8_t> out{0xFF, 0xFE};
    ASSERT_TRUE(Message::encode_into(m, out));
    EXPECT_EQ(out, bytes({0xFF, 0xFE}) + encoded);

    EXPECT_EQ(decode<Message>({}), Message{});
    // The last field cut short: an error and no record.
    Bytes cut = encoded;
    cut.pop_back();
    EXPECT_EQ(decode_error<Message>(cut), "unexpected end of buffer");
}

// ---------------------------------------------------------------------------------------------
// Decoding

TEST(MessageRecord, FieldDispatch) {
    // Field 17 has no field: skipped with its varint. So is field 200 with a length.
    const Message skipped =
        decode<Message>(bytes({0x88, 0x01, 0x96, 0x01, 0xC2, 0x0C, 0x01, 0x00, 0x0A, 0x01, 0x61}));
    Message only_text;
    only_text.conversation = "a";
    EXPECT_EQ(skipped, only_text);

    // A known field with the wrong wire type names field, expected and actual type.
    EXPECT_EQ(decode_error<Message>(bytes({0x18, 0x01})),
              "wire type mismatch on field 3: expected 2, got 0");
    Message partial;
    auto merged = Message::merge_from(partial, bytes({0x0A, 0x00, 0x18, 0x01}));
    ASSERT_FALSE(merged);
    EXPECT_TRUE(partial.conversation);
    EXPECT_FALSE(partial.image_message);

    // An empty body still makes the record present.
    EXPECT_TRUE(decode<Message>(bytes({0x1A, 0x00})).image_message);

    // The later text wins.
    EXPECT_EQ(decode<Message>(bytes({0x0A, 0x01, 0x61, 0x0A, 0x01, 0x62})).conversation, "b");

    // A record sent twice is merged: field 11 first with display_name, then with id.
    const Message chat = decode<Message>(
        bytes({0x5A, 0x03, 0x0A, 0x01, 0x41, 0x5A, 0x03, 0x12, 0x01, 0x42}));
    ASSERT_TRUE(chat.chat);
    EXPECT_EQ(chat.chat->display_name, "A");
    EXPECT_EQ(chat.chat->id, "B");

    // The length of a known field runs past the input.
    EXPECT_EQ(decode_error<Message>(bytes({0x1A, 0x05, 0x00})), "unexpected end of buffer");
    // Text that is not UTF-8.
    EXPECT_EQ(decode_error<Message>(bytes({0x0A, 0x01, 0xFF})), "invalid UTF-8 in string field");
}

TEST(MessageRecord, UnknownGroups) {
    // Field 19 sent as a group holding a varint, closed by its own end tag.
    EXPECT_EQ(decode<Message>(bytes({0x9B, 0x01, 0x08, 0x01, 0x9C, 0x01})), Message{});
    // Closed by the end tag of another number.
    EXPECT_EQ(decode_error<Message>(bytes({0x9B, 0x01, 0xA4, 0x01})),
              "invalid end-group tag: field number 20");
    // An end tag outside any group.
    EXPECT_EQ(decode_error<Message>(bytes({0x9C, 0x01})), "invalid wire type: 4");
}

TEST(MessageRecord, EachWrapperCostsTwoLevels) {
    Message text;
    text.conversation = "deep";
    const Bytes text_bytes = bytes({0x0A, 0x04, 'd', 'e', 'e', 'p'});
    EXPECT_EQ(decode<Message>(wrapped_bytes(50, text_bytes)), wrapped(50, text));
    EXPECT_EQ(decode_error<Message>(wrapped_bytes(51, {})), "recursion limit exceeded");
    // Inside the fiftieth wrapper a text still decodes, a nested record does not.
    EXPECT_EQ(decode_error<Message>(wrapped_bytes(50, bytes({0x1A, 0x00}))),
              "recursion limit exceeded");
}

// A reply quoting a reply quoting ... `quotes` times; each quote is three levels deep (the text
// record, its context and the quoted message).
Message quote_chain(int quotes) {
    Message m;
    m.conversation = "first";
    for (int i = 0; i < quotes; ++i) {
        Message reply;
        auto& text = reply.extended_text_message.emplace();
        text.text = "re";
        text.context_info.emplace().quoted_message = std::move(m);
        m = std::move(reply);
    }
    return m;
}

TEST(MessageRecord, QuoteChainsDeeperThanTheDecoderAcceptsAreNotEncoded) {
    const Message readable = quote_chain(33);
    EXPECT_EQ(decode<Message>(encode(readable)), readable);

    const Message unreadable = quote_chain(34);
    EXPECT_EQ(Message::encode_to_vec(unreadable).error(), EncodeError::too_deep());
    std::vector<std::uint8_t> out{0x01};
    EXPECT_EQ(Message::encode_into(unreadable, out).error(), EncodeError::too_deep());
    EXPECT_EQ(out, Bytes{0x01});
}

TEST(MessageRecord, DefaultInstances) {
    // A zero-length field 4 makes an empty contact, and is written back as it came.
    const Bytes empty_contact = bytes({0x22, 0x00});
    const Message m = decode<Message>(empty_contact);
    ASSERT_TRUE(m.contact_message);
    EXPECT_EQ(*m.contact_message, ContactMessage::default_instance());
    EXPECT_EQ(encode(m), empty_contact);

    // Reading through the shared default never makes a field present.
    const Message& shared = Message::default_instance();
    EXPECT_EQ(shared, Message{});
    Message absent;
    const FutureProofMessage& wrapper =
        absent.view_once_message ? *absent.view_once_message : FutureProofMessage::default_instance();
    EXPECT_FALSE(wrapper.message);
    EXPECT_FALSE(absent.view_once_message);
    EXPECT_EQ(encode(absent), Bytes{});

    const Message* seen[2] = {};
    std::thread a([&] { seen[0] = &Message::default_instance(); });
    std::thread b([&] { seen[1] = &Message::default_instance(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
}

// ---------------------------------------------------------------------------------------------
// Message keys and two-text records

TEST(MessageKeyRecord, Decoding) {
    auto key = [](const Bytes& body) {
        MessageKey k;
        const Bytes input = bytes({static_cast<int>(body.size())}) + body;
        InputCursor in(input);
        auto merged = MessageKey::merge(k, in, DecodeContext{});
        return merged ? k : MessageKey{.id = merged.error().to_string()};
    };
    EXPECT_EQ(key(bytes({0x10, 0x02})).from_me, true);
    EXPECT_EQ(key(bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})).from_me,
              true);
    EXPECT_EQ(key(bytes({0x10, 0x00})).from_me, false);
    EXPECT_EQ(key(bytes({0x12, 0x00})).id, "wire type mismatch on field 2: expected 0, got 2");
    EXPECT_EQ(key(bytes({0x0A, 0x01, 0xC0})).id, "invalid UTF-8 in string field");
    EXPECT_EQ(key({}), MessageKey{});

    // An unknown field 5 is dropped; only fields 1 to 4 are written back.
    const MessageKey full =
        key(bytes({0x0A, 0x01, 'r', 0x10, 0x01, 0x1A, 0x01, 'i', 0x22, 0x01, 'p', 0x2A, 0x01, 'x'}));
    EXPECT_EQ(full, (MessageKey{.remote_jid = "r", .from_me = true, .id = "i", .participant = "p"}));
    EXPECT_EQ(test_support::encode_record(full),
              bytes({0x0A, 0x01, 'r', 0x10, 0x01, 0x1A, 0x01, 'i', 0x22, 0x01, 'p'}));

    // No depth left: refused even for an empty body.
    MessageKey k;
    const Bytes empty = bytes({0x00});
    InputCursor in(empty);
    auto refused = MessageKey::merge(k, in, DecodeContext{.recursion_budget = 0});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "recursion limit exceeded");
}

TEST(TwoTextRecords, FieldsInAnyOrder) {
    const Message m = decode<Message>(
        bytes({0x82, 0x08, 0x06, 0x12, 0x01, 'p', 0x0A, 0x01, 's'}));
    ASSERT_TRUE(m.split_payment_update_message);
    EXPECT_EQ(m.split_payment_update_message->split_id, "s");
    EXPECT_EQ(m.split_payment_update_message->participant_jid, "p");
}

// ---------------------------------------------------------------------------------------------
// App-state key fingerprint

TEST(AppStateSyncKeyFingerprintRecord, GoldenEncodings) {
    const struct {
        AppStateSyncKeyFingerprint record;
        Bytes encoded;
    } cases[] = {
        {{}, {}},
        {{.raw_id = 0}, bytes({0x08, 0x00})},
        {{.current_index = 300}, bytes({0x10, 0xAC, 0x02})},
        {{.device_indexes = {1, 300}}, bytes({0x1A, 0x03, 0x01, 0xAC, 0x02})},
        {{.device_indexes = {0}}, bytes({0x1A, 0x01, 0x00})},
        {{.raw_id = 4294967295u}, bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.record), c.encoded);
        EXPECT_EQ(decode<AppStateSyncKeyFingerprint>(c.encoded), c.record);
    }
    // Single varint elements are taken too.
    EXPECT_EQ(decode<AppStateSyncKeyFingerprint>(bytes({0x18, 0x05, 0x1A, 0x01, 0x06}))
                  .device_indexes,
              (std::vector<std::uint32_t>{5, 6}));
    EXPECT_EQ(decode_error<AppStateSyncKeyFingerprint>(bytes({0x0D, 0, 0, 0, 0})),
              "wire type mismatch on field 1: expected 0, got 5");
}

}  // namespace
}  // namespace corvana_proto
