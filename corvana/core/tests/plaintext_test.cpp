#include <gtest/gtest.h>

#include <array>
#include <set>

#include "corvana_core/messages/padding.hpp"
#include "corvana_core/messages/plaintext.hpp"
#include "corvana_proto/schema/message.hpp"

namespace {

using corvana_core::messages::cut_field_at_path;
using corvana_core::messages::decode_plaintext;
using corvana_core::messages::unpad;
using corvana_proto::Message;
using Bytes = std::vector<std::uint8_t>;

Message text_message(std::string text) {
    Message m;
    m.conversation = std::move(text);
    return m;
}

Bytes encode(const Message& m) { return Message::encode_to_vec(m).value(); }

TEST(Padding, LengthsCoverOneToSixteenOnly) {
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        int n = corvana_core::messages::random_padding_len();
        ASSERT_GE(n, 1);
        ASSERT_LE(n, 16);
        seen.insert(n);
    }
    EXPECT_EQ(seen.size(), 16u);
}

TEST(Padding, EmptyMessageIsPaddingAlone) {
    Bytes out = corvana_core::messages::encode_message_padded(Message{});
    ASSERT_FALSE(out.empty());
    ASSERT_LE(out.size(), 16u);
    for (auto b : out) EXPECT_EQ(b, out.size());
}

TEST(Padding, StrippingGivesTheEncodingBackForEveryLength) {
    Message m = text_message("hello there");
    Bytes plain = encode(m);
    std::set<std::size_t> lengths;
    for (int i = 0; i < 400 && lengths.size() < 16; ++i) {
        Bytes padded = corvana_core::messages::encode_message_padded(m);
        lengths.insert(padded.size() - plain.size());
        auto stripped = unpad(padded, "msg");
        ASSERT_TRUE(stripped);
        EXPECT_EQ(Bytes(stripped->begin(), stripped->end()), plain);
    }
    EXPECT_EQ(lengths.size(), 16u);
}

TEST(Padding, ContextFieldHeaderAndMerge) {
    corvana_proto::MessageContextInfo context;
    // 2 bytes of key and length, then 198 bytes: an encoded size of 200.
    context.message_secret = Bytes(197, 0x42);
    ASSERT_EQ(corvana_proto::MessageContextInfo::encoded_len(context), 200u);
    Message m = text_message("hi");
    Bytes plain = encode(m);

    Bytes padded = corvana_core::messages::encode_message_with_context_padded(m, &context);
    ASSERT_GE(padded.size(), plain.size() + 4);
    EXPECT_EQ(Bytes(padded.begin(), padded.begin() + plain.size()), plain);
    EXPECT_EQ(Bytes(padded.begin() + plain.size(), padded.begin() + plain.size() + 4),
              (Bytes{0x9A, 0x02, 0xC8, 0x01}));
    auto stripped = unpad(padded, "pkmsg");
    ASSERT_TRUE(stripped);
    EXPECT_EQ(stripped->size(), plain.size() + 204);
    auto decoded = Message::decode(*stripped);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->conversation, "hi");
    ASSERT_TRUE(decoded->message_context_info);
    EXPECT_EQ(decoded->message_context_info->message_secret, context.message_secret);

    Bytes same = corvana_core::messages::pad_encoded_with_context(plain, &context);
    EXPECT_EQ(unpad(same, "msg").value().size(), plain.size() + 204);
}

TEST(Padding, EncodedWithoutContextIsInputThenPadding) {
    Bytes input{1, 2, 3, 4, 5};
    Bytes out = corvana_core::messages::pad_encoded_with_context(input, nullptr);
    ASSERT_GT(out.size(), input.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), input);
    std::size_t n = out.size() - input.size();
    for (std::size_t i = 5; i < out.size(); ++i) EXPECT_EQ(out[i], n);
}

TEST(Unpad, EdgeTable) {
    struct Case {
        const char* name;
        Bytes input;
        const char* enc_type;
        std::optional<Bytes> result;
        const char* error;
    };
    const Case cases[] = {
        {"last byte zero", {1, 2, 0}, "msg", std::nullopt, "invalid padding length: 0"},
        {"longer than plaintext", {4, 4, 4}, "msg", std::nullopt, "invalid padding length: 4"},
        {"whole plaintext is padding", {5, 5, 5, 5, 5}, "msg", Bytes{}, nullptr},
        {"mismatched pad byte", {9, 3, 2, 3}, "pkmsg", std::nullopt, "invalid padding bytes"},
        {"msmsg is whole", {7, 8, 0}, "msmsg", Bytes{7, 8, 0}, nullptr},
        {"empty", {}, "skmsg", std::nullopt, "plaintext is empty, cannot unpad"},
        {"large pad accepted", Bytes(300, 200), "msg", Bytes(100, 200), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = unpad(c.input, c.enc_type);
        if (c.result) {
            ASSERT_TRUE(r);
            EXPECT_EQ(Bytes(r->begin(), r->end()), *c.result);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), c.error);
        }
    }
}

Message history_notification(Bytes payload) {
    Message m;
    corvana_proto::ProtocolMessage::get_or_create(m.protocol_message);
    auto& hsn = corvana_proto::HistorySyncNotification::get_or_create(
        m.protocol_message->history_sync_notification);
    hsn.file_length = 1234;
    hsn.initial_hist_bootstrap_inline_payload = std::move(payload);
    return m;
}

TEST(DecodePlaintext, PlainMessageDecodesAsProtobufDoes) {
    Message m = text_message("plain");
    Bytes bytes = encode(m);
    auto decoded = decode_plaintext(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, Message::decode(bytes).value());
}

TEST(DecodePlaintext, InlinePayloadSurvivesInsideAndOutsideTheWrapper) {
    Bytes payload(5000, 0);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    Message plain = history_notification(payload);
    plain.conversation = "x";

    Message wrapped;
    auto& dsm = corvana_proto::DeviceSentMessage::get_or_create(wrapped.device_sent_message);
    dsm.destination_jid = "1@pn";
    dsm.message = plain;

    for (const Message* m : {&plain, &wrapped}) {
        Bytes bytes = encode(*m);
        auto decoded = decode_plaintext(bytes);
        ASSERT_TRUE(decoded) << decoded.error().to_string();
        EXPECT_EQ(*decoded, *m);
    }
}

TEST(DecodePlaintext, CutRewritesContainerLengths) {
    Message m = history_notification(Bytes(300, 9));
    Bytes bytes = encode(m);
    constexpr std::uint32_t path[] = {12, 6, 11};
    auto cut = cut_field_at_path(bytes, path);
    ASSERT_TRUE(cut);
    ASSERT_TRUE(*cut);
    EXPECT_EQ((*cut)->value_end - (*cut)->value_begin, 300u);
    auto reduced = Message::decode((*cut)->reduced);
    ASSERT_TRUE(reduced);
    Message expected = history_notification(Bytes{});
    expected.protocol_message->history_sync_notification->initial_hist_bootstrap_inline_payload.reset();
    EXPECT_EQ(*reduced, expected);
}

TEST(DecodePlaintext, Failures) {
    // Field 12 claims 10 bytes that are not there.
    Bytes truncated{0x62, 0x0A, 0x01};
    auto r = decode_plaintext(truncated);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with("Failed to decode decrypted plaintext: "));

    // A field key longer than 32 bits.
    Bytes bad_field{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F};
    EXPECT_FALSE(decode_plaintext(bad_field));
}

TEST(ExtractMessageParts, UnwrapsAndFillsContext) {
    Message inner = text_message("inner");
    auto& inner_ctx = corvana_proto::MessageContextInfo::get_or_create(inner.message_context_info);
    inner_ctx.reporting_token_version = 2;
    Message outer;
    corvana_proto::DeviceSentMessage::get_or_create(outer.device_sent_message).message = inner;
    auto& outer_ctx = corvana_proto::MessageContextInfo::get_or_create(outer.message_context_info);
    outer_ctx.message_secret = Bytes(32, 1);
    outer_ctx.reporting_token_version = 7;

    Message got = corvana_core::receive::extract_message_parts(outer);
    EXPECT_EQ(got.conversation, "inner");
    ASSERT_TRUE(got.message_context_info);
    EXPECT_EQ(got.message_context_info->message_secret, Bytes(32, 1));
    EXPECT_EQ(got.message_context_info->reporting_token_version, 2);

    Message empty_wrapper;
    corvana_proto::DeviceSentMessage::get_or_create(empty_wrapper.device_sent_message).phash = "p";
    EXPECT_EQ(corvana_core::receive::extract_message_parts(empty_wrapper), empty_wrapper);
}

TEST(SenderKeyDistributionOnly, OnlyDistributionAndContext) {
    Message m;
    corvana_proto::SenderKeyDistributionMessage::get_or_create(m.sender_key_distribution_message)
        .group_id = "g";
    corvana_proto::MessageContextInfo::get_or_create(m.message_context_info).message_secret = Bytes(32, 3);
    Message before = m;
    EXPECT_TRUE(corvana_core::messages::is_sender_key_distribution_only(m));
    EXPECT_EQ(m, before);
    m.conversation = "text";
    EXPECT_FALSE(corvana_core::messages::is_sender_key_distribution_only(m));
    // A field outside the quick list still counts.
    Message poll = before;
    corvana_proto::PollCreationMessage::get_or_create(poll.poll_creation_message).name = "q";
    EXPECT_FALSE(corvana_core::messages::is_sender_key_distribution_only(poll));
}

}  // namespace
