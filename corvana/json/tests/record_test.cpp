// The descriptor layer on a record that has a field of every sort.
#include "corvana_json/record.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error_kind.hpp"

namespace corvana_json {
namespace {

using testing::kind_name;

enum class Colour : std::uint8_t { Red, Green };

struct Inner {
    std::string name;
    bool flag = false;
    friend bool operator==(const Inner&, const Inner&) = default;
};

struct Sample {
    std::string text;
    std::uint8_t small = 0;
    std::int64_t big = 0;
    float ratio = 0;
    std::optional<double> speed;
    std::optional<std::uint32_t> count;  // left out when absent
    std::vector<Inner> inners;
    Colour colour = Colour::Red;
    bool on = false;
    friend bool operator==(const Sample&, const Sample&) = default;
};

constexpr auto inner_form =
    record_form<Inner>("Inner", field("name", &Inner::name), field("flag", &Inner::flag));

constexpr StringEnum<Colour, 2> colour_names{{{{"red", Colour::Red}, {"green", Colour::Green}}}};

constexpr auto sample_form = record_form<Sample>(
    "Sample", field("text", &Sample::text), field("small", &Sample::small),
    field("big", &Sample::big), field("ratio", &Sample::ratio),
    field("speed", &Sample::speed, Need::Optional),
    field("count", &Sample::count, Need::Default).omit_when_absent(),
    field("inners", &Sample::inners, Need::Default, List<decltype(inner_form)>{inner_form}),
    field("colour", &Sample::colour, Need::Default, colour_names),
    field("on", &Sample::on, Need::Default));

constexpr auto strict_form = [] {
    auto form = record_form<Inner>("Inner", field("name", &Inner::name),
                                   field("flag", &Inner::flag, Need::Default));
    form.refuse_unknown = true;
    return form;
}();

Sample make(std::string text, std::uint8_t small = 0, std::int64_t big = 0, float ratio = 0) {
    Sample s;
    s.text = std::move(text);
    s.small = small;
    s.big = big;
    s.ratio = ratio;
    return s;
}

const std::string head = R"("text":"t","small":1,"big":-2,"ratio":0.5)";

TEST(RecordForm, WritesKeysInDeclaredOrderWithNullOrNothingForAbsentValues) {
    Sample s = make("t", 1, -2, 0.1f);
    EXPECT_EQ(write_text(s, sample_form),
              R"({"text":"t","small":1,"big":-2,"ratio":0.1,"speed":null,"inners":[],)"
              R"("colour":"red","on":false})");
    s.count = 7;
    s.speed = 3.0;
    s.inners = {{"a", true}};
    s.colour = Colour::Green;
    EXPECT_EQ(write_text(s, sample_form),
              R"({"text":"t","small":1,"big":-2,"ratio":0.1,"speed":3.0,"count":7,)"
              R"("inners":[{"name":"a","flag":true}],"colour":"green","on":false})");
}

TEST(RecordForm, ReadsTheAcceptedForms) {
    struct Case {
        std::string name;
        std::string text;
        Sample expected;
    };
    const Sample base = make("t", 1, -2, 0.5f);
    auto with = [&](auto change) {
        Sample s = base;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"required keys only", "{" + head + "}", base},
        {"optional null is absent", "{" + head + R"(,"speed":null,"count":null})", base},
        // A float field takes an integer.
        {"integer into a float", R"({"text":"t","small":1,"big":-2,"ratio":1})",
         with([](Sample& s) { s.ratio = 1.0f; })},
        {"keys in any order", R"({"ratio":0.5,"big":-2,"small":1,"text":"t","on":true})",
         with([](Sample& s) { s.on = true; })},
        {"unknown keys skipped whatever they hold",
         "{" + head + R"(,"x":{"a":[1,{"b":null,"b":2}]},"Text":5})", base},
        {"deeply nested unknown value",
         "{" + head + R"(,"deep":)" + std::string(126, '[') + std::string(126, ']') + "}", base},
        {"smallest and largest",
         R"({"text":"","small":255,"big":-9223372036854775808,"ratio":-0.0})", with([](Sample& s) {
             s.text = "";
             s.small = 255;
             s.big = std::numeric_limits<std::int64_t>::min();
             s.ratio = -0.0f;
         })},
        {"array form, required elements", R"(["t",1,-2,0.5,null])", base},
        {"array form, all elements", R"(["t",1,-2,0.5,2.5,9,[["n",true]],"green",true])",
         with([](Sample& s) {
             s.speed = 2.5;
             s.count = 9;
             s.inners = {{"n", true}};
             s.colour = Colour::Green;
             s.on = true;
         })},
        {"white space around", " \t{" + head + "}\n ", base},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_text(c.text, sample_form);
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        EXPECT_EQ(*read, c.expected);
    }
}

TEST(RecordForm, RefusesWithTheFirstProblemMet) {
    struct Case {
        std::string name;
        std::string text;
        std::string message;
        Position at;
    };
    const Case cases[] = {
        {"integer field given 1.0",
         R"({"text":"t","small":1.0})",
         "invalid type: floating point `1.0`, expected u8",
         {1, 23}},
        {"integer field given an exponent",
         R"({"text":"t","small":1e2})",
         "invalid type: floating point `100.0`, expected u8",
         {1, 23}},
        {"u8 given 256",
         R"({"text":"t","small":256})",
         "invalid value: integer `256`, expected u8",
         {1, 23}},
        {"u8 given -1",
         R"({"text":"t","small":-1})",
         "invalid value: integer `-1`, expected u8",
         {1, 22}},
        {"i64 past its range",
         R"({"big":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64",
         {1, 26}},
        {"same key twice with equal values",
         R"({"text":"t","text":"t"})",
         "duplicate field `text`",
         {1, 18}},
        {"null into a required string",
         R"({"text":null})",
         "invalid type: null, expected a string",
         {1, 12}},
        {"string for a boolean",
         "{" + head + R"(,"on":"true"})",
         "invalid type: string \"true\", expected a boolean",
         {1, 54}},
        {"number for a boolean",
         "{" + head + R"(,"on":1})",
         "invalid type: integer `1`, expected a boolean",
         {1, 49}},
        {"null into a defaulted boolean",
         "{" + head + R"(,"on":null})",
         "invalid type: null, expected a boolean",
         {1, 52}},
        {"unknown enumeration spelling",
         "{" + head + R"(,"colour":"Red"})",
         "unknown variant `Red`, expected `red` or `green`",
         {1, 57}},
        {"nested record refuses its repeated key",
         "{" + head + R"(,"inners":[{"name":"a","name":"a","flag":true}]})",
         "duplicate field `name`",
         {1, 71}},
        {"nested record misses a key",
         "{" + head + R"(,"inners":[{"name":"a"}]})",
         "missing field `flag`",
         {1, 65}},
        {"missing keys are named in declared order",
         R"({"ratio":1,"big":1})",
         "missing field `text`",
         {1, 19}},
        {"list given an object",
         "{" + head + R"(,"inners":{}})",
         "invalid type: map, expected a sequence",
         {1, 53}},
        {"not a record", R"("t")", "invalid type: string \"t\", expected struct Sample", {1, 3}},
        {"array form too short",
         R"(["t",1,-2,0.5])",
         "invalid length 4, expected struct Sample with 9 elements",
         {1, 14}},
        {"array form too long",
         R"(["t",1,-2,0.5,null,null,[],"red",false,1])",
         "invalid length 10, expected struct Sample with 9 elements",
         {1, 40}},
        {"array element of the wrong type before the length",
         R"([1])",
         "invalid type: integer `1`, expected a string",
         {1, 2}},
        {"second value", "{" + head + "} {}", "trailing characters", {1, 45}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_text(c.text, sample_form);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().message(), c.message);
        EXPECT_EQ(read.error().position, c.at) << read.error().to_string();
    }
}

TEST(RecordForm, ARecordMayRefuseUnknownKeys) {
    const auto read = read_text(R"({"name":"a","nmae":1})", strict_form);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(kind_name(read.error()), "UnknownField");
    EXPECT_EQ(read.error().to_string(),
              "unknown field `nmae`, expected `name` or `flag` at line 1 column 18");
}

TEST(RecordForm, AnAbsentNonFiniteOptionalFloatReadsBackAsAbsent) {
    Sample s = make("t");
    s.speed = std::numeric_limits<double>::infinity();
    const std::string text = write_text(s, sample_form);
    EXPECT_NE(text.find(R"("speed":null)"), std::string::npos);
    const auto back = read_text(text, sample_form);
    ASSERT_TRUE(back.has_value());
    EXPECT_FALSE(back->speed.has_value());
}

TEST(RecordForm, FloatFieldsNarrowToTheirWidth) {
    struct Case {
        std::string text;
        float expected;
    };
    const Case cases[] = {
        {"1", 1.0f},
        {"0.1", 0.1f},
        {"3.4028235e38", std::numeric_limits<float>::max()},
        // Past the largest float by less than half a unit rounds down to it; half a unit is a
        // tie, which rounds to the even neighbour, infinity.
        {"3.40282356e38", std::numeric_limits<float>::max()},
        {"3.4028235677973366e38", std::numeric_limits<float>::infinity()},
        {"1e39", std::numeric_limits<float>::infinity()},
        {"-1e39", -std::numeric_limits<float>::infinity()},
        {"1e-50", 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = Codec<float>{}.read(*parse(c.text));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, c.expected);
    }
}

// A float the record must not hold unreadable.
struct FiniteCodec {
    using type = double;
    std::expected<double, Error> read(const Value& v) const { return Codec<double>{}.read(v); }
    void write(Writer& w, double d) const {
        if (!std::isfinite(d)) w.refuse(Error{Error::Custom{"latitude is not finite"}, {}});
        w.f64(d);
    }
};

TEST(RecordForm, ACodecMayRefuseToWrite) {
    struct Place {
        double latitude = 0;
        double longitude = 0;
    };
    constexpr auto form = record_form<Place>(
        "Place", field("latitude", &Place::latitude, Need::Required, FiniteCodec{}),
        field("longitude", &Place::longitude, Need::Required, FiniteCodec{}));
    EXPECT_EQ(write_checked(Place{1.5, 2}, form), R"({"latitude":1.5,"longitude":2.0})");
    const auto refused = write_checked(Place{std::nan(""), INFINITY}, form);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), "latitude is not finite");
}

TEST(RecordForm, WriteReadWriteIsIdentical) {
    Sample s = make("a\"b\\c\n\xC3\xA9", 200, 1234567890123, 1e-7f);
    s.speed = 1e16;
    s.count = 4294967295u;
    s.inners = {{"x", true}, {"", false}};
    s.colour = Colour::Green;
    const std::string text = write_text(s, sample_form);
    const auto back = read_text(text, sample_form);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, s);
    EXPECT_EQ(write_text(*back, sample_form), text);
}

}  // namespace
}  // namespace corvana_json
