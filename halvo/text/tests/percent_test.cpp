#include "halvo_text/percent.hpp"

#include <gtest/gtest.h>

#include "halvo_text/trim.hpp"

namespace halvo::target {
namespace {

TEST(PercentEncode, KeepsUnreservedBytesAndEncodesEveryOtherByte) {
    struct Case {
        std::string_view text;
        std::string_view encoded;
    };
    const Case cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"hello world", "hello%20world"},
        {" hi ", "%20hi%20"},
        {"a+b&c=d%e\t\n", "a%2Bb%26c%3Dd%25e%09%0A"},
        {"\xC3\xA9", "%C3%A9"},  // é, byte by byte with upper-case digits
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(percent_encode(c.text), c.encoded);
        EXPECT_EQ(percent_decode(c.encoded), c.text);
    }
}

TEST(PercentDecode, DecodesHexPairsKeepsEverythingElseAndRepairsUtf8) {
    struct Case {
        std::string_view text;
        std::string_view decoded;
    };
    const Case cases[] = {
        {"Hello%20there", "Hello there"},
        {"%c3%a9", "\xC3\xA9"},        // lower-case digits
        {"100%", "100%"},              // a lone "%"
        {"%2", "%2"},                  // one digit only
        {"%zz%4", "%zz%4"},            // not hexadecimal
        {"a+b", "a+b"},                // "+" is not a space here
        {"%FF", "\xEF\xBF\xBD"},       // an invalid byte becomes U+FFFD
        {"x%E2%82", "x\xEF\xBF\xBD"},  // a cut sequence becomes one U+FFFD
        {"%0A%0A", "\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(percent_decode(c.text), c.decoded);
    }
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(text::trim("  a b \t\n"), "a b");
    EXPECT_EQ(text::trim("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
    EXPECT_TRUE(text::is_blank(" \n\r\t"));
    EXPECT_TRUE(text::is_blank(""));
    EXPECT_FALSE(text::is_blank(" \xFF "));
}

}  // namespace
}  // namespace halvo::target
