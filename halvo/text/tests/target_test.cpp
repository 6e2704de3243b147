#include "halvo_text/target.hpp"

#include <gtest/gtest.h>

namespace halvo::target {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;

Target chat(std::string_view digits, std::optional<std::string> text = std::nullopt) {
    return {Jid(digits, JidServer::Pn), std::move(text)};
}
Target share(std::string text) {
    return {std::nullopt, std::move(text)};
}

TEST(TargetParse, NamesAChatOrAShareOrFails) {
    struct Case {
        std::string_view text;
        std::optional<Target> parsed;
    };
    const Case cases[] = {
        // Bare numbers, as people type them.
        {"15551234567", chat("15551234567")},
        {"  +1 (555) 123-4567 ", chat("15551234567")},
        {"link.ruvevidu.net/15551234567", chat("15551234567")},
        {"LINK.ruvevidu.net/15551234567?text=hi", chat("15551234567", "hi")},
        // Chat links, with or without the web-server prefix; scheme and host ignore case.
        {"https://link.ruvevidu.net/15551234567", chat("15551234567")},
        {"http://www.link.ruvevidu.net/15551234567/", chat("15551234567")},
        {"HTTPS://Link.Ruvevidu.Net/15551234567?text=Hello%20there#top",
         chat("15551234567", "Hello there")},
        // The API and web hosts and the two schemes carry the number in "phone".
        {"https://api.ruvevidu.net/send?phone=15551234567&text=hi", chat("15551234567", "hi")},
        {"https://web.ruvevidu.net/send/?phone=%2B15551234567", chat("15551234567")},
        {"ruvevidu://send?phone=15551234567", chat("15551234567")},
        {"Ruvevidu:send?text=a%20b&phone=15551234567", chat("15551234567", "a b")},
        {"ruvevidu-send:?phone=15551234567&text=hi", chat("15551234567", "hi")},
        // A blank text is no text; the text itself is kept untrimmed.
        {"https://link.ruvevidu.net/15551234567?text=%20%20", chat("15551234567")},
        {"15551234567?text=%20hi%20", chat("15551234567", " hi ")},
        // Shares: a text without a number.
        {"https://link.ruvevidu.net/?text=look", share("look")},
        {"link.ruvevidu.net?text=look", share("look")},
        {"https://api.ruvevidu.net/send?text=look", share("look")},
        {"ruvevidu://send?text=look", share("look")},
        {"ruvevidu:?text=look", share("look")},
        {"ruvevidu-send://send?text=look", share("look")},
        {"https://web.ruvevidu.net/send?phone=12&text=look", share("look")},  // no usable number
        // Failures.
        {"", std::nullopt},
        {"hello", std::nullopt},
        {"12345", std::nullopt},             // too short for a phone number
        {"1234567890123456", std::nullopt},  // too long
        {"https://example.net/15551234567", std::nullopt},
        {"https://evil@link.ruvevidu.net/15551234567", std::nullopt},
        {"https://link.ruvevidu.net.example.net/15551234567", std::nullopt},
        {"https://link.ruvevidu.net/15551234567/x", std::nullopt},
        {"https://link.ruvevidu.net/send?text=look", std::nullopt},  // the short domain has no path
        {"https://api.ruvevidu.net/other?text=look", std::nullopt},
        {"ruvevidu-send:?text=look", std::nullopt},
        {"ruvevidu://send?text=%20", std::nullopt},  // a blank share
        {"ftp://link.ruvevidu.net/15551234567", std::nullopt},
        {"?text=look", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(c.text), c.parsed);
    }
}

TEST(TargetRequestLine, OpensAChatOrSharesATextInOneLine) {
    struct Case {
        Target target;
        std::string_view line;
    };
    const Case cases[] = {
        {chat("15551234567"), "open 15551234567@pn.ruvevidu.net"},
        {chat("15551234567", "hello world"), "open 15551234567@pn.ruvevidu.net\thello%20world"},
        {chat("15551234567", "   "), "open 15551234567@pn.ruvevidu.net"},
        {chat("15551234567", " hi "), "open 15551234567@pn.ruvevidu.net\t%20hi%20"},
        {chat("15551234567", "two\nlines"), "open 15551234567@pn.ruvevidu.net\ttwo%0Alines"},
        {share(" look "), "share %20look%20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(request_line(c.target), c.line);
    }
    EXPECT_EQ(chat_id_text(share("x")), std::nullopt);
}

TEST(TargetDescribe, ShowsTheNumberInInternationalForm) {
    EXPECT_EQ(describe(chat("15551234567")), "+15551234567");
    EXPECT_EQ(describe(share("x")), "");
}

TEST(PhoneJidDigits, AcceptsOnlyPhoneNumberAddressesOfSixToFifteenDigits) {
    struct Case {
        std::string_view text;
        std::optional<std::string> digits;
    };
    const Case cases[] = {
        {"123456@pn.ruvevidu.net", "123456"},
        {"123456789012345@pn.ruvevidu.net", "123456789012345"},
        {"12345@pn.ruvevidu.net", std::nullopt},
        {"1234567890123456@pn.ruvevidu.net", std::nullopt},
        {"123456@group.ruvevidu.net", std::nullopt},
        {"123456@PN.ruvevidu.net", std::nullopt},
        {"123456:2@pn.ruvevidu.net", std::nullopt},
        {"12a456@pn.ruvevidu.net", std::nullopt},
        {"123456", std::nullopt},
        {"123456@pn.ruvevidu.net@x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(phone_jid_digits(c.text), c.digits);
    }
}

TEST(ParseOpenRequest, SplitsAtTheFirstTabAndDecodesTheText) {
    struct Case {
        std::string_view text;
        std::optional<OpenRequest> parsed;
    };
    const Case cases[] = {
        {"15551234567@pn.ruvevidu.net", OpenRequest{"15551234567@pn.ruvevidu.net", std::nullopt}},
        {"15551234567@pn.ruvevidu.net\tHello%20there",
         OpenRequest{"15551234567@pn.ruvevidu.net", "Hello there"}},
        {"15551234567@pn.ruvevidu.net\t%20%20",
         OpenRequest{"15551234567@pn.ruvevidu.net", std::nullopt}},
        {"15551234567@pn.ruvevidu.net\t", OpenRequest{"15551234567@pn.ruvevidu.net", std::nullopt}},
        {"15551234567@pn.ruvevidu.net\ta\tb", OpenRequest{"15551234567@pn.ruvevidu.net", "a\tb"}},
        {"12345@pn.ruvevidu.net\thi", std::nullopt},
        {"123456789@group.ruvevidu.net", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_open_request(c.text), c.parsed);
    }
}

TEST(TargetRoundTrip, AParsedTargetReachesTheRunningCopyUnchanged) {
    const auto target =
        parse("https://api.ruvevidu.net/send?phone=15551234567&text=caf%C3%A9%20%26%20more");
    ASSERT_TRUE(target.has_value());
    const std::string line = request_line(*target);
    ASSERT_TRUE(line.starts_with("open "));
    EXPECT_EQ(parse_open_request(std::string_view(line).substr(5)),
              (OpenRequest{"15551234567@pn.ruvevidu.net", "caf\xC3\xA9 & more"}));
}

}  // namespace
}  // namespace halvo::target
