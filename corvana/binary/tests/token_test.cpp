#include "corvana_binary/token.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvana_binary/service.hpp"

namespace corvana_binary {
namespace {

using token::Token;

constexpr Token single(std::uint8_t index) {
    return Token{Token::single_byte, index};
}

TEST(TokenDictionary, EveryEntryRoundTripsThroughLookup) {
    std::size_t count = 0;
    std::size_t longest = 0;
    for (int i = 0; i < 256; ++i) {
        const auto index = static_cast<std::uint8_t>(i);
        const auto text = token::single_byte_text(index);
        if (i == 0 || i > 235) {
            EXPECT_EQ(text, std::nullopt) << i;
            continue;
        }
        ASSERT_TRUE(text.has_value()) << i;
        ASSERT_FALSE(text->empty()) << i;
        // A text met twice would come back with the other entry's token.
        EXPECT_EQ(token::lookup_string(*text), single(index)) << i << " " << *text;
        longest = std::max(longest, text->size());
        ++count;
    }
    for (int d = 0; d < 4; ++d) {
        for (int i = 0; i < 256; ++i) {
            const Token expected{static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(i)};
            const auto text = token::double_byte_text(expected.dictionary, expected.index);
            ASSERT_TRUE(text.has_value()) << d << "/" << i;
            ASSERT_FALSE(text->empty()) << d << "/" << i;
            EXPECT_EQ(token::lookup_string(*text), expected) << d << "/" << i << " " << *text;
            longest = std::max(longest, text->size());
            ++count;
        }
    }
    EXPECT_EQ(count, 1259u);
    EXPECT_EQ(longest, 48u);
    EXPECT_EQ(token::double_byte_text(4, 0), std::nullopt);
    EXPECT_EQ(token::double_byte_text(255, 0), std::nullopt);
}

TEST(TokenLookup, KnownTokens) {
    struct Case {
        std::string_view text;
        Token token;
    };
    const Case cases[] = {
        {"xmlstreamstart", single(1)},
        {"participant", single(5)},
        {"type", single(4)},
        {"message", single(19)},
        {"0", single(45)},
        {"screen_height", single(235)},
        {"read-self", {0, 0}},
        {"mute_v2", {0, 255}},
        {"mms4_media_retry_notification_encryption_enabled", {0, 224}},  // the longest, 48 bytes
        {"reject", {1, 0}},
        {"QKxe7Vb2Np9Rt4Lm6Wc1Hs8Dj3Fg5Zk0Yq2Uv7A", {2, 62}},
        {"1724", {3, 0}},
        {"1961", {3, 255}},
        // Entries that name the service's own hosts and pages.
        {service::pn_server, single(3)},
        {service::group_server, single(28)},
        {service::media_fallback_host, single(134)},
        {service::media_host, single(139)},
        {service::otp_copy_url, {0, 200}},
        {service::otp_code_url, {1, 15}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(token::lookup_string(c.text), c.token);
        const auto back = c.token.is_single_byte()
                              ? token::single_byte_text(c.token.index)
                              : token::double_byte_text(c.token.dictionary, c.token.index);
        EXPECT_EQ(back, c.text);
    }
}

TEST(TokenLookup, NonTokens) {
    const std::string longest = "mms4_media_retry_notification_encryption_enabled";
    const std::string cases[] = {
        "",
        "Type",  // no case folding
        "TYPE",
        " type",  // no trimming
        "type ",
        std::string("type\0", 5),
        "typ",  // prefixes and extensions of tokens
        "xmlstream",
        "participan",
        "read-sel",
        "messages",
        "mms4_media_retry_notification_encryption_enable",
        longest + "x",  // 49 bytes, starting with a token
        longest + longest,
        std::string("\0", 1),
        "legacy.ruvevidu",
        std::string(service::legacy_pn_server),  // accepted as an address server, not a token
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(token::lookup_string(text), std::nullopt);
    }
}

TEST(InternText, TokensGiveTheDictionaryText) {
    const std::string_view dictionary_text = *token::single_byte_text(19);
    ASSERT_EQ(dictionary_text, "message");

    // The input is a temporary: the result must not view it.
    const ShortString first = token::intern_text(std::string("message"));
    const ShortString second = token::intern_text(std::string("message"));
    EXPECT_TRUE(first.is_borrowed());
    EXPECT_EQ(first.data(), dictionary_text.data());
    EXPECT_EQ(second.data(), first.data());
    EXPECT_EQ(first.view(), "message");

    const std::string_view api_key = *token::double_byte_text(2, 62);
    EXPECT_EQ(token::intern_text(std::string(api_key)).data(), api_key.data());
}

TEST(InternText, OtherTextsGiveAnOwnedCopy) {
    const std::string cases[] = {"messages", "Type", std::string(60, 'n'), ""};
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        const ShortString interned = token::intern_text(text);
        EXPECT_FALSE(interned.is_borrowed());
        EXPECT_EQ(interned.view(), text);
        if (!text.empty()) {
            EXPECT_NE(interned.data(), text.data());
        }
    }
}

}  // namespace
}  // namespace corvana_binary
