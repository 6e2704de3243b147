#include "corvana_json/value.hpp"

#include <string>

#include <gtest/gtest.h>

#include "corvana_json/record.hpp"
#include "error_kind.hpp"

namespace corvana_json {
namespace {

using testing::kind_name;

std::string nested(int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(Parse, RefusesWhatIsNotOneJsonValue) {
    struct Case {
        std::string name;
        std::string text;
        std::string_view kind;
        Position at;
    };
    const Case cases[] = {
        {"empty", "", "Syntax", {1, 0}},
        {"only white space", " \n ", "Syntax", {2, 1}},
        {"byte order mark", "\xEF\xBB\xBF{}", "Syntax", {1, 1}},
        // The 128th nested level fails at its bracket.
        {"128 levels", nested(128), "RecursionLimit", {1, 128}},
        {"128 levels of objects",
         std::string(127, '[') + "{\"a\":1}" + std::string(127, ']'),
         "RecursionLimit",
         {1, 128}},
        {"lone high surrogate", R"("\ud800")", "Syntax", {1, 8}},
        {"lone high surrogate before a letter", R"("\ud800\u0041")", "Syntax", {1, 13}},
        {"lone low surrogate", R"("\udc00")", "Syntax", {1, 7}},
        {"raw control character", "\"a\x01\"", "Syntax", {1, 3}},
        {"raw line feed in a string", "[\"a\nb\"]", "Syntax", {1, 4}},
        {"invalid UTF-8 byte", "\"a\xFF\"", "Syntax", {1, 3}},
        {"overlong UTF-8", "\"\xC0\xAF\"", "Syntax", {1, 2}},
        {"encoded surrogate", "\"\xED\xA0\x80\"", "Syntax", {1, 3}},
        {"cut-off UTF-8", "\"\xE2\x82\"", "Syntax", {1, 4}},
        {"non-ASCII outside a string", "\xC3\xA9", "Syntax", {1, 1}},
        {"number past the double range", "[1e400]", "Syntax", {1, 7}},
        {"leading zero", "[01]", "Syntax", {1, 4}},
        {"form feed is no white space", "\f1", "Syntax", {1, 1}},
        {"comment", "// x\n1", "Syntax", {1, 1}},
        {"single quotes", "'a'", "Syntax", {1, 1}},
        {"trailing comma", "[1,]", "Syntax", {1, 4}},
        {"cut-off object", "{\"a\":1", "Syntax", {1, 6}},
        {"second value", "{} {}", "TrailingCharacters", {1, 4}},
        {"second number", "1 2", "TrailingCharacters", {1, 3}},
        {"letters after the value", "{}\n x", "TrailingCharacters", {2, 2}},
        // The tokenizer alone would stop at a NUL as at the end of the text.
        {"NUL after the value", std::string("{}\0 1", 5), "TrailingCharacters", {1, 3}},
        {"NUL in a string", std::string("[\"a\0\"]", 6), "Syntax", {1, 4}},
        {"NUL between values", std::string("[1,\0 2]", 7), "Syntax", {1, 4}},
        {"NUL alone", std::string(1, '\0'), "Syntax", {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(kind_name(parsed.error()), c.kind) << parsed.error().to_string();
        EXPECT_EQ(parsed.error().position, c.at) << parsed.error().to_string();
    }
}

TEST(Parse, ReadsTheEdgesOfWhatIsAllowed) {
    EXPECT_TRUE(parse(nested(127)).has_value());
    EXPECT_TRUE(parse(" \t\r\n{}\n  ").has_value());

    auto pair = parse(R"("\ud83d\ude00 \u00e9\/")");
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(*pair->string(), "\xF0\x9F\x98\x80 \xC3\xA9/");

    auto big = parse("[18446744073709551615, 18446744073709551616, -9223372036854775808, -0]");
    ASSERT_TRUE(big.has_value()) << big.error().to_string();
    const auto items = big->items();
    EXPECT_EQ(items[0].unsigned_integer(), 18446744073709551615u);
    // Past 64 bits a decimal integer is a float, which integer fields refuse.
    EXPECT_EQ(items[1].kind(), Value::Kind::Float);
    EXPECT_EQ(items[2].signed_integer(), INT64_MIN);
    EXPECT_EQ(items[3].unsigned_integer(), 0u);
}

TEST(Parse, IntegersPast64BitsAreRefusedByIntegerFields) {
    const auto value = parse("18446744073709551616");
    ASSERT_TRUE(value.has_value());
    const auto read = Codec<std::uint64_t>{}.read(*value);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(),
              "invalid type: floating point `1.8446744073709552e19`, expected u64");
    EXPECT_EQ(read.error().position, (Position{1, 20}));
}

TEST(Parse, KeepsRepeatedKeysInOrderAndFindsTheLast) {
    const auto value = parse(R"({"a": 1, "b": {"c": [true, null]}, "a": 2})");
    ASSERT_TRUE(value.has_value());
    ASSERT_EQ(value->members().size(), 3u);
    EXPECT_EQ(value->members()[0].key, "a");
    EXPECT_EQ(value->find("a")->unsigned_integer(), 2u);
    const Value* c = value->find_path({"b", "c"});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->items()[0].boolean(), true);
    EXPECT_TRUE(c->items()[1].is_null());
    EXPECT_EQ(value->find_path({"b", "x"}), nullptr);
}

TEST(Parse, RemembersWhereValuesStood) {
    const std::string text =
        "{\n"
        "  \"a\": 12,\n"
        "  \"b\": [true, \"x\"],\n"
        "  \"c\": 3.5\n"
        "}";
    const auto value = parse(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->position(), (Position{1, 1}));
    EXPECT_EQ(value->end(), (Position{5, 1}));
    const auto& members = value->members();
    EXPECT_EQ(members[0].key_position, (Position{2, 5}));
    // A number ends at its last digit though the tokenizer read one byte further.
    EXPECT_EQ(members[0].value.position(), (Position{2, 9}));
    EXPECT_EQ(members[1].value.position(), (Position{3, 8}));
    EXPECT_EQ(members[1].value.end(), (Position{3, 18}));
    EXPECT_EQ(members[1].value.items()[0].position(), (Position{3, 12}));
    EXPECT_EQ(members[1].value.items()[1].position(), (Position{3, 17}));
    // Followed by a line feed, the number's last digit is on the line before.
    EXPECT_EQ(members[2].value.position(), (Position{4, 10}));
}

TEST(Parse, ErrorTextsCarryTheirPlace) {
    const auto parsed = parse("[1,\n  tru]");
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().to_string(), "invalid literal at line 2 column 6");
    const auto nul = parse(std::string("[1,\n\0]", 6));
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().to_string(), "unexpected NUL byte at line 2 column 1");
}

}  // namespace
}  // namespace corvana_json
