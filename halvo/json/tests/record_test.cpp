#include "halvo_json/record.hpp"

#include <string>

#include <gtest/gtest.h>

namespace halvo::json {
namespace {

std::optional<std::string_view> every_key(std::string_view key) {
    return key;
}

TEST(ParseRecord, ErrorsNameThePlaceButNotTheContent) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"trailing comma", "{\"a\": 1,\n}",
         "parse error at line 2, column 1: syntax error while parsing object key - unexpected "
         "'}'; expected string literal"},
        {"bare word", R"({"proxy": socks5-secret})",
         "parse error at line 1, column 11: syntax error while parsing value - invalid literal"},
        {"unquoted secret after a good value", "{\"a\": \"x\", \"b\": tru}",
         "parse error at line 1, column 20: syntax error while parsing value - invalid literal"},
        {"raw line break in a string", "{\"a\": \"one\ntwo\"}",
         "parse error at line 2, column 0: syntax error while parsing value - invalid string: "
         "control character U+000A (LF) must be escaped to \\u000A or \\n"},
        {"number too large", R"({"a": 1e999})", "number overflow parsing"},
        {"field twice", R"({"a": 1, "a": 2})", "duplicate field `a`"},
        {"text after the value", "{} secret",
         "parse error at line 1, column 4: syntax error "
         "while parsing value - invalid literal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_record(c.text, every_key);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), c.error);
    }
}

}  // namespace
}  // namespace halvo::json
