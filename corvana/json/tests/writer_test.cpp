#include "corvana_json/writer.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "corvana_json/value.hpp"

namespace corvana_json {
namespace {

std::string as_json(std::string_view s) {
    std::string out;
    append_string(out, s);
    return out;
}

TEST(WriterStrings, EscapeOnlyWhatJsonNeeds) {
    struct Case {
        std::string name;
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"tab, form feed, U+0001 and an accented letter", "\t\f\x01\xC3\xA9",
         R"("\t\f\u0001)"
         "\xC3\xA9\""},
        {"short escapes", "\b\n\r\"\\", R"("\b\n\r\"\\")"},
        {"other controls in lower-case hex", std::string("\x00\x1F", 2), R"("\u0000\u001f")"},
        {"solidus and U+007F as they are", "/\x7F", "\"/\x7F\""},
        {"four-byte UTF-8 as it is", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        // Bytes that are not UTF-8 would make a text the reader refuses.
        {"invalid byte", "a\xFFz", "\"a\xEF\xBF\xBDz\""},
        {"cut-off sequence at the end", "a\xE2\x82", "\"a\xEF\xBF\xBD\""},
        {"encoded surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(as_json(c.text), c.written);
    }
}

TEST(WriterStrings, TextsThatAreNotUtf8AreRefusedButStillWritten) {
    Writer clean;
    clean.begin_object();
    clean.key("\xC3\xA9");
    clean.string("ok");
    clean.end_object();
    EXPECT_FALSE(clean.refusal().has_value());

    for (const bool as_key : {false, true}) {
        SCOPED_TRACE(as_key ? "key" : "string");
        Writer w;
        w.begin_object();
        w.key(as_key ? "a\xFF" : "k");
        w.string(as_key ? "v" : "a\xFF");
        w.end_object();
        ASSERT_TRUE(w.refusal().has_value());
        EXPECT_EQ(w.refusal()->message(), "string is not valid UTF-8");
        // The text is the same as without the check; a checked write does not use it.
        EXPECT_NE(w.text().find("a\xEF\xBF\xBD"), std::string::npos);
    }
}

TEST(WriterNumbers, IntegersArePlainDecimal) {
    Writer w;
    w.begin_array();
    w.integer(std::numeric_limits<std::int64_t>::min());
    w.integer(std::numeric_limits<std::uint64_t>::max());
    w.integer(std::uint8_t{0});
    w.integer(-1);
    w.end_array();
    EXPECT_EQ(w.text(), "[-9223372036854775808,18446744073709551615,0,-1]");
}

TEST(WriterNumbers, DoublesTakeTheShortestFormAndSwitchToExponentsAtTheEdges) {
    struct Case {
        double value;
        std::string written;
    };
    const Case cases[] = {
        {0.1, "0.1"},
        {100.0, "100.0"},
        {3.0, "3.0"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {-2.5, "-2.5"},
        {1.0 / 3.0, "0.3333333333333333"},
        // Plain below 1e16, exponent from it.
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e16"},
        {1.5e17, "1.5e17"},
        // Plain from 1e-5, exponent below it.
        {1e-5, "0.00001"},
        {1.25e-5, "0.0000125"},
        {9.99e-6, "9.99e-6"},
        {1.5e-7, "1.5e-7"},
        {1e300, "1e300"},
        {5e-324, "5e-324"},
        {123456.789, "123456.789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        std::string out;
        append_f64(out, c.value);
        EXPECT_EQ(out, c.written);
    }
}

TEST(WriterNumbers, FloatsAreWrittenAtTheirOwnWidth) {
    struct Case {
        float value;
        std::string written;
    };
    const Case cases[] = {
        {0.1f, "0.1"},  // not 0.10000000149011612
        {100.0f, "100.0"},
        {-0.0f, "-0.0"},
        {3.3f, "3.3"},
        // Plain below 1e13, exponent from it.
        {9.999999e12f, "9999999000000.0"},
        {1e13f, "1e13"},
        // Plain from 1e-6, exponent below it.
        {1e-6f, "0.000001"},
        {9.5e-7f, "9.5e-7"},
        {3.4028235e38f, "3.4028235e38"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        std::string out;
        append_f32(out, c.value);
        EXPECT_EQ(out, c.written);
    }
}

TEST(WriterNumbers, ValuesThatAreNotFiniteAreWrittenAsNull) {
    Writer w;
    w.begin_array();
    w.f64(std::nan(""));
    w.f64(std::numeric_limits<double>::infinity());
    w.f32(-std::numeric_limits<float>::infinity());
    w.end_array();
    EXPECT_EQ(w.text(), "[null,null,null]");
}

Value sample() {
    Value v = Value::object();
    v.insert("name", "x");
    Value& list = v.insert("list", Value::array());
    list.push_back(1);
    list.push_back(Value::object());
    list.push_back(Value::array());
    Value& inner = v.insert("inner", Value::object());
    inner.insert("a", nullptr);
    inner.insert("b", false);
    v.insert("f", 2.5);
    return v;
}

TEST(WriterForms, CompactHasNoWhiteSpace) {
    EXPECT_EQ(to_string(sample()),
              R"({"name":"x","list":[1,{},[]],"inner":{"a":null,"b":false},"f":2.5})");
    EXPECT_EQ(to_string(Value::object()), "{}");
    EXPECT_EQ(to_string(Value::array()), "[]");
}

TEST(WriterForms, IndentedPutsOneEntryOnALine) {
    EXPECT_EQ(to_string(sample(), Style::Indented),
              "{\n"
              "  \"name\": \"x\",\n"
              "  \"list\": [\n"
              "    1,\n"
              "    {},\n"
              "    []\n"
              "  ],\n"
              "  \"inner\": {\n"
              "    \"a\": null,\n"
              "    \"b\": false\n"
              "  },\n"
              "  \"f\": 2.5\n"
              "}");
    EXPECT_EQ(to_string(Value::array(), Style::Indented), "[]");
}

TEST(WriterForms, WhatIsWrittenReadsBackTheSame) {
    const Value v = sample();
    for (const Style style : {Style::Compact, Style::Indented}) {
        const auto back = parse(to_string(v, style));
        ASSERT_TRUE(back.has_value()) << back.error().to_string();
        EXPECT_EQ(*back, v);
    }
}

}  // namespace
}  // namespace corvana_json
