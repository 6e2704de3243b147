#include "corvana_core/reporting_token/reporting_token.hpp"

#include <gtest/gtest.h>

#include "crypto_bytes.hpp"

// Known answers from a short python3 script: a hand-written protobuf encoder, hmac/hashlib and the
// cryptography package's HKDF and AES-GCM.

namespace {

using namespace corvana_core;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using test::to_hex;
using test::hex_vector;

const Jid sender("15551234567", JidServer::Pn);
const Jid group("120363", JidServer::Group);

std::array<std::uint8_t, 32> counting_secret() { return test::counting_key(); }

// Fields in descending order; an extended text whose context carries a quoted id (dropped) and
// the two forwarding fields (kept, re-sorted), then a conversation and an unlisted field.
const std::string_view encoded_hex =
    "32168a0109b00101a801051201511201780a0568656c6c6f0a05636f6e766f900301";

TEST(ReportingToken, KnownTokenOverSortedFilteredFields) {
    const auto encoded = hex_vector(encoded_hex);
    const auto secret = counting_secret();
    const corvana_proto::Message message;
    auto token = reporting_token::compute(message, encoded, "3EB0ABCDEF", sender, group,
                                          std::span<const std::uint8_t>(secret));
    ASSERT_TRUE(token);
    EXPECT_EQ(to_hex(token->token), "c8dfd943793c065028f64bfc408b5bc3");
    EXPECT_EQ(token->message_secret, secret);
    EXPECT_EQ(token->version, 2u);

    const auto pieces = reporting_token::reportable_content(encoded, reporting_token::top_level_table());
    ASSERT_TRUE(pieces);
    ASSERT_EQ(pieces->size(), 2u);
    EXPECT_EQ((*pieces)[0].field, 1u);
    EXPECT_FALSE((*pieces)[0].is_owned);  // a whole field refers into the input
    EXPECT_EQ(to_hex((*pieces)[0].bytes()), "0a05636f6e766f");
    // The context keeps only forwarding score and the forwarded flag, in field order.
    EXPECT_EQ(to_hex((*pieces)[1].bytes()), "32100a0568656c6c6f8a0106a80105b00101");
}

TEST(ReportingToken, NoTokenCases) {
    const auto secret = counting_secret();
    // Only an unlisted field.
    EXPECT_FALSE(reporting_token::compute({}, hex_vector("900301"), "id", sender, group, std::nullopt));
    // A truncated tag varint, and a group wire type, fail the whole walk.
    EXPECT_FALSE(reporting_token::reportable_content(hex_vector("0a05636f6e766f80"),
                                                     reporting_token::top_level_table()));
    EXPECT_FALSE(reporting_token::reportable_content(hex_vector("0a05636f6e766f0b"),
                                                     reporting_token::top_level_table()));
    // A declared length past the end ends the walk; what was found stands.
    const auto cut = reporting_token::reportable_content(hex_vector("0a05636f6e766f0a7f6869"),
                                                         reporting_token::top_level_table());
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), 1u);

    corvana_proto::Message reaction;
    reaction.conversation = "hi";
    reaction.reaction_message.emplace().text = "+";
    EXPECT_FALSE(reporting_token::for_message(reaction, "id", sender, group,
                                              std::span<const std::uint8_t>(secret)));
}

TEST(ReportingToken, ForMessageAndSecrets) {
    corvana_proto::Message message;
    message.conversation = "convo";
    const auto secret = counting_secret();
    auto with_secret = reporting_token::for_message(message, "3EB0", sender, group,
                                                    std::span<const std::uint8_t>(secret));
    ASSERT_TRUE(with_secret);
    EXPECT_EQ(with_secret->message_secret, secret);

    // A stored secret of 31 bytes is replaced; the token follows the fresh secret.
    const std::vector<std::uint8_t> short_secret(31, 1);
    auto replaced = reporting_token::for_message(message, "3EB0", sender, group,
                                                 std::span<const std::uint8_t>(short_secret));
    ASSERT_TRUE(replaced);
    auto again = reporting_token::for_message(
        message, "3EB0", sender, group, std::span<const std::uint8_t>(replaced->message_secret));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->token, replaced->token);
    EXPECT_NE(replaced->message_secret, secret);

    const auto node = reporting_token::reporting_node(*with_secret);
    EXPECT_EQ(node.tag, "reporting");
    ASSERT_EQ(node.children()->size(), 1u);
    const auto& inner = (*node.children())[0];
    EXPECT_EQ(inner.tag, "reporting_token");
    EXPECT_EQ(inner.attr_text("v"), "2");
    EXPECT_EQ(*inner.content->bytes(),
              std::vector<std::uint8_t>(with_secret->token.begin(), with_secret->token.end()));
}

TEST(ReportingToken, DeepNestingIsDroppedNotFollowed) {
    // 200 view-once wrappers around a conversation: far past any real message.
    std::vector<std::uint8_t> inner = hex_vector("0a0568656c6c6f");
    for (int i = 0; i < 200; ++i) {
        std::vector<std::uint8_t> wrapped_message = {0x0a};  // field 1 of the wrapper
        std::vector<std::uint8_t> len;
        for (std::size_t n = inner.size(); ; n >>= 7) {
            len.push_back(static_cast<std::uint8_t>(n >= 0x80 ? (n & 0x7F) | 0x80 : n));
            if (n < 0x80) break;
        }
        wrapped_message.insert(wrapped_message.end(), len.begin(), len.end());
        wrapped_message.insert(wrapped_message.end(), inner.begin(), inner.end());
        std::vector<std::uint8_t> outer = {0xaa, 0x02};  // field 37, length-delimited
        len.clear();
        for (std::size_t n = wrapped_message.size(); ; n >>= 7) {
            len.push_back(static_cast<std::uint8_t>(n >= 0x80 ? (n & 0x7F) | 0x80 : n));
            if (n < 0x80) break;
        }
        outer.insert(outer.end(), len.begin(), len.end());
        outer.insert(outer.end(), wrapped_message.begin(), wrapped_message.end());
        inner = std::move(outer);
    }
    EXPECT_FALSE(reporting_token::reportable_content(inner, reporting_token::top_level_table()));
}

TEST(Addon, KnownKeyAndPollVote) {
    const auto secret = counting_secret();
    const addon::AddonKeyInputs inputs{"MSG1", "1@pn.ruvevidu.net", "2@pn.ruvevidu.net",
                                       addon::AddonUseCase::PollVote};
    auto key = addon::derive_key(secret, inputs);
    ASSERT_TRUE(key);
    EXPECT_EQ(to_hex(*key), "089dc1b07243112704e313a58af0020d47ddd34275f69771fefdf63676cc74b4");

    // A vote sealed by the independent script opens to its two options.
    addon::AddonPayload vote;
    vote.payload = hex_vector(
        "fa86dca3afa9248c5252b8693bad67e30d383de87062f6d5accaf51c2d8b947eef5e162e5c390bb5331c51ca"
        "bf979172bd20033a902fd3347e55f24d844aacad19e3720b9f73666acfe7edf157ee455bd918ad10");
    for (std::size_t i = 0; i < 12; ++i) vote.iv[i] = static_cast<std::uint8_t>(i);
    auto options = addon::decrypt_payload(vote, secret, "MSG1", "1@pn.ruvevidu.net",
                                          "2@pn.ruvevidu.net");
    ASSERT_TRUE(options) << options.error().to_string();
    ASSERT_EQ(options->size(), 2u);
    EXPECT_EQ((*options)[0], std::vector<std::uint8_t>(32, 0xaa));
    EXPECT_EQ((*options)[1], std::vector<std::uint8_t>(32, 0xbb));

    // Round trip, and an empty vote seals to the tag alone.
    const std::vector<std::vector<std::uint8_t>> none;
    auto empty = addon::encrypt_payload(none, secret, "MSG1", "a", "b");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->payload.size(), 16u);
    auto opened = addon::decrypt_payload(*empty, secret, "MSG1", "a", "b");
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());
    // The modifier is bound through the key and the associated data.
    EXPECT_FALSE(addon::decrypt_payload(*empty, secret, "MSG1", "a", "c"));
}

TEST(Addon, ErrorsInOrder) {
    const auto secret = counting_secret();
    const addon::AddonKeyInputs inputs{"id", "a", "b", addon::AddonUseCase::EncReaction};
    const std::vector<std::uint8_t> iv11(11), iv12(12), short_payload(15), payload(20);
    struct Case { std::string_view name; std::string text; std::string expected; };
    const std::vector<std::uint8_t> secret31(31);
    const Case cases[] = {
        {"iv first", addon::decrypt_gcm(short_payload, iv11, secret31, inputs).error().to_string(),
         "Invalid IV size: expected 12, got 11"},
        {"payload", addon::decrypt_gcm(short_payload, iv12, secret31, inputs).error().to_string(),
         "Encrypted payload too short: need at least 16 bytes for tag"},
        {"secret", addon::decrypt_gcm(payload, iv12, secret31, inputs).error().to_string(),
         "Invalid messageSecret size: expected 32, got 31"},
        {"tag", addon::decrypt_gcm(payload, iv12, secret, inputs).error().to_string(),
         "Addon GCM tag verification failed"},
        {"wrapper", addon::decrypt_reaction(payload, iv12, secret31, "id", "a", "b").error().to_string(),
         "message_secret must be 32 bytes, got 31"},
        {"poll vote leaves it to the key",
         addon::encrypt_payload({}, secret31, "id", "a", "b").error().to_string(),
         "Invalid messageSecret size: expected 32, got 31"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.expected);
    }
}

TEST(Addon, ReactionsEventsAndComments) {
    const auto secret = counting_secret();
    auto sealed = addon::encrypt_reaction("\xF0\x9F\x91\x8D", 1234, secret, "id", "a", "b");
    ASSERT_TRUE(sealed);
    auto reaction = addon::decrypt_reaction(sealed->payload, sealed->iv, secret, "id", "a", "b");
    ASSERT_TRUE(reaction);
    EXPECT_EQ(reaction->text, "\xF0\x9F\x91\x8D");
    EXPECT_EQ(reaction->sender_timestamp_ms, 1234);
    EXPECT_FALSE(reaction->key);
    EXPECT_FALSE(reaction->grouping_key);
    // A reaction carries no associated data: opening it as a poll vote fails.
    auto as_vote = addon::decrypt_gcm(sealed->payload, sealed->iv, secret,
                                      {"id", "a", "b", addon::AddonUseCase::PollVote});
    ASSERT_FALSE(as_vote);
    EXPECT_EQ(as_vote.error().to_string(), "Addon GCM tag verification failed");

    corvana_proto::EventResponse response;
    response.timestamp_ms = 99;
    response.guest_count = 2;
    auto event = addon::encrypt_with_message_secret(response, secret, "id", "a", "b");
    ASSERT_TRUE(event);
    auto back = addon::decrypt_for_app(event->payload, event->iv, secret, "id", "a", "b");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, response);

    corvana_proto::Message comment;
    comment.conversation = "nice";
    auto plain = corvana_proto::Message::encode_to_vec(comment);
    ASSERT_TRUE(plain);
    auto sealed_comment =
        addon::encrypt_gcm(*plain, secret, {"id", "a", "b", addon::AddonUseCase::EncComment});
    ASSERT_TRUE(sealed_comment);
    auto opened = addon::decrypt_comment(sealed_comment->payload, sealed_comment->iv, secret, "id",
                                         "a", "b");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->conversation, "nice");

    // A plaintext that does not decode is an error with the decoder's cause.
    auto garbage = addon::encrypt_gcm(hex_vector("0b"), secret, {"id", "a", "b", addon::AddonUseCase::EncComment});
    ASSERT_TRUE(garbage);
    EXPECT_FALSE(addon::decrypt_comment(garbage->payload, garbage->iv, secret, "id", "a", "b"));
}

TEST(PollVote, Decode) {
    auto two = poll_vote::decode(hex_vector("0a01aa10050a01bb"));  // an unlisted varint in between
    ASSERT_TRUE(two);
    EXPECT_EQ(two->size(), 2u);
    EXPECT_FALSE(poll_vote::decode(hex_vector("0801")));     // field 1 as a varint
    EXPECT_FALSE(poll_vote::decode(hex_vector("0a05aa")));   // truncated
    EXPECT_TRUE(poll_vote::decode({})->empty());
}

}  // namespace
