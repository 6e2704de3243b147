#include "corvana_runtime/error.hpp"

#include <chrono>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "corvana_runtime/debug_text.hpp"

namespace corvana_runtime {
namespace {

// A kind enum with free texts, found by argument-dependent lookup.
enum class Fault : std::uint8_t { Loose, Burnt };
std::string_view to_string(Fault f) {
    return f == Fault::Loose ? "a wire is loose" : "it burnt";
}
std::string_view debug_string(Fault f) {
    return f == Fault::Loose ? "Loose" : "Burnt";
}

// A typed error whose source is the kind it carries.
struct Wiring {
    Fault fault;
    std::string to_string() const { return "wiring failed"; }
    std::string debug_string() const {
        return fmt::format("Wiring({})", corvana_runtime::debug_string(fault));
    }
    std::optional<ErrorRef> source() const { return ErrorRef(fault); }
};

// A typed error with a display text only.
struct Plain {
    std::string to_string() const { return "plain failure"; }
};

struct Renderings {
    std::string display;
    std::string debug;
    std::optional<std::string> source;  // the source's display text
    std::string chain;
};

void expect_renderings(ErrorRef error, const Renderings& want) {
    EXPECT_EQ(error.to_string(), want.display);
    EXPECT_EQ(error.debug_string(), want.debug);
    const auto source = error.source();
    ASSERT_EQ(source.has_value(), want.source.has_value());
    if (source) {
        EXPECT_EQ(source->to_string(), *want.source);
    }
    EXPECT_EQ(error.to_chain_string(), want.chain);
}

TEST(GeneralError, Renderings) {
    struct Case {
        std::string_view name;
        Error error;
        Renderings want;
    };
    const Case cases[] = {
        {"message only",
         Error{std::string("phash is not valid utf-8")},
         {"phash is not valid utf-8",
          R"(Error { message: "phash is not valid utf-8", source: None })", std::nullopt,
          "phash is not valid utf-8"}},
        {"quotes escaped in the debug form",
         Error{std::string("bad \"ts\"")},
         {"bad \"ts\"", R"(Error { message: "bad \"ts\"", source: None })", std::nullopt,
          "bad \"ts\""}},
        // The display text never repeats the source: callers that want it walk the chain.
        {"message over a typed source",
         Error::with_source("HKDF expand failed", Wiring{Fault::Burnt}),
         {"HKDF expand failed",
          R"(Error { message: "HKDF expand failed", source: Some(Wiring(Burnt)) })",
          "wiring failed", "HKDF expand failed: wiring failed: it burnt"}},
        {"message over a general error",
         Error::with_source("outer", Error::with_source("middle", Error{std::string("root")})),
         {"outer",
          R"(Error { message: "outer", source: Some(Error { message: "middle", source: Some(Error { message: "root", source: None }) }) })",
          "middle", "outer: middle: root"}},
        {"text cause joined into the message",
         Error::with_cause("WebSocket connect failed", "could not resolve to any address"),
         {"WebSocket connect failed: could not resolve to any address",
          R"(Error { message: "WebSocket connect failed: could not resolve to any address", source: None })",
          std::nullopt, "WebSocket connect failed: could not resolve to any address"}},
        // A typed error made general stands for itself: same texts, same source.
        {"typed error taken whole",
         Error::from(Wiring{Fault::Loose}),
         {"wiring failed", "Wiring(Loose)", "a wire is loose", "wiring failed: a wire is loose"}},
        {"enum taken whole",
         Error::from(Fault::Burnt),
         {"it burnt", "Burnt", std::nullopt, "it burnt"}},
        {"type without a debug form",
         Error::with_source("outer", Plain{}),
         {"outer", R"(Error { message: "outer", source: Some(plain failure) })", "plain failure",
          "outer: plain failure"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_renderings(c.error, c.want);
        EXPECT_EQ(fmt::format("{}", c.error), c.want.display);
        EXPECT_EQ(fmt::format("{:?}", c.error), c.want.debug);
        EXPECT_EQ(fmt::format("{:#}", c.error), c.want.chain);
    }
}

TEST(GeneralError, FindsAFailureOfAGivenTypeAnywhereInTheChain) {
    const Error deep = Error::with_source(
        "download failed", Error::with_source("decrypt", AnyError(Wiring{Fault::Burnt})));
    ASSERT_NE(deep.find<Wiring>(), nullptr);
    EXPECT_EQ(deep.find<Wiring>()->fault, Fault::Burnt);
    // The walk goes on below the typed error, into its own source.
    ASSERT_NE(deep.find<Fault>(), nullptr);
    EXPECT_EQ(*deep.find<Fault>(), Fault::Burnt);
    EXPECT_EQ(deep.find<Plain>(), nullptr);
    // The first link is the error itself.
    ASSERT_NE(deep.find<Error>(), nullptr);
    EXPECT_EQ(deep.find<Error>()->message, "download failed");

    const Error whole = Error::from(Wiring{Fault::Loose});
    ASSERT_NE(whole.find<Wiring>(), nullptr);
    EXPECT_TRUE(whole.is_whole());
    EXPECT_EQ(whole.message, "wiring failed");
}

TEST(GeneralError, BuildsFromAMessageAlone) {
    // The forms other components use to raise a bare message.
    const Error braced{std::string("unexpected group-call attributes")};
    const Error pair{"missing required attribute 'jid'", {}};
    EXPECT_EQ(braced.to_string(), "unexpected group-call attributes");
    EXPECT_FALSE(braced.source());
    EXPECT_EQ(pair.to_string(), "missing required attribute 'jid'");
    EXPECT_FALSE(pair.cause.has_value());
}

TEST(GeneralError, EqualityComparesTextsAndSources) {
    EXPECT_EQ(Error{std::string("a")}, Error{std::string("a")});
    EXPECT_NE(Error{std::string("a")}, Error{std::string("b")});
    EXPECT_EQ(Error::with_source("a", Wiring{Fault::Loose}),
              Error::with_source("a", Wiring{Fault::Loose}));
    EXPECT_NE(Error::with_source("a", Wiring{Fault::Loose}),
              Error::with_source("a", Wiring{Fault::Burnt}));
    EXPECT_NE(Error::with_source("a", Wiring{Fault::Loose}), Error{std::string("a")});
    // Same texts, different types.
    EXPECT_NE(Error::from(Plain{}), Error::with_source("plain failure", Plain{}));
}

TEST(AnyErrorBox, ShowsAsTheErrorItHolds) {
    const AnyError boxed(Wiring{Fault::Burnt});
    expect_renderings(boxed,
                      {"wiring failed", "Wiring(Burnt)", "it burnt", "wiring failed: it burnt"});
    ASSERT_NE(boxed.get<Wiring>(), nullptr);
    EXPECT_EQ(boxed.get<Fault>(), nullptr);
    EXPECT_NE(boxed.find<Fault>(), nullptr);
    // Copies share the held error.
    const AnyError copy = boxed;
    EXPECT_EQ(copy.get<Wiring>(), boxed.get<Wiring>());
    EXPECT_EQ(copy, boxed);
    EXPECT_EQ(fmt::format("{} / {:?} / {:#}", boxed, boxed, boxed),
              "wiring failed / Wiring(Burnt) / wiring failed: it burnt");
}

TEST(DebugText, QuotesEscapeWhatALogLineMustNotCarryRaw) {
    struct Case {
        std::string_view text;
        std::string_view quoted;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
        {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
        {std::string_view("nul\0", 4), R"("nul\0")"},
        {"\x1B[31m\x7F", R"("\u{1b}[31m\u{7f}")"},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},  // text beyond ASCII stays as it is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(debug_quoted(c.text), c.quoted);
    }
    EXPECT_EQ(debug_optional(std::nullopt), "None");
    EXPECT_EQ(debug_optional(std::string("result")), R"(Some("result"))");
}

TEST(DebugText, PrettyLayoutPutsEachFieldOnItsOwnIndentedLine) {
    struct Case {
        std::string_view name;
        std::string_view compact;
        std::string_view pretty;
    };
    const Case cases[] = {
        {"a unit variant stays", "Timeout", "Timeout"},
        {"tuple", "Socket(SocketClosed)", "Socket(\n    SocketClosed,\n)"},
        {"record, nested option and angle brackets",
         R"(ServerError { code: 500, text: "x", error_type: Some("t"), response: <iq> })",
         "ServerError {\n    code: 500,\n    text: \"x\",\n    error_type: Some(\n        \"t\",\n"
         "    ),\n    response: <iq>,\n}"},
        {"list and map", R"(Node { attrs: {"id": String("1")}, users: ["a", "b"] })",
         "Node {\n    attrs: {\n        \"id\": String(\n            \"1\",\n        ),\n    },\n"
         "    users: [\n        \"a\",\n        \"b\",\n    ],\n}"},
        {"empty list and map stay on their line", "Lists { a: [], b: {} }",
         "Lists {\n    a: [],\n    b: {},\n}"},
        {"brackets and commas inside quotes are text", "Arg(\"a, (b) [c] {d} \\\"e\\\"\")",
         "Arg(\n    \"a, (b) [c] {d} \\\"e\\\"\",\n)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(debug_pretty(c.compact), c.pretty);
    }
}

TEST(DebugText, AlternateDebugRequestIsPrettyForEveryErrorFormatter) {
    const AnyError boxed(Wiring{Fault::Burnt});
    EXPECT_EQ(fmt::format("{:#?}", boxed), "Wiring(\n    Burnt,\n)");
    const Error general("lost");
    EXPECT_EQ(fmt::format("{:#?}", general),
              "Error {\n    message: \"lost\",\n    source: None,\n}");
    EXPECT_EQ(fmt::format("{:?}", general), R"(Error { message: "lost", source: None })");
}

TEST(DebugText, DurationsTakeTheLargestUnitWithAnIntegralPart) {
    using namespace std::chrono_literals;
    struct Case {
        std::chrono::nanoseconds duration;
        std::string_view text;
    };
    const Case cases[] = {
        {0ns, "0ns"},        {999ns, "999ns"},
        {1us, "1\xC2\xB5s"}, {1500ns, "1.5\xC2\xB5s"},
        {120ms, "120ms"},    {1ms + 1ns, "1.000001ms"},
        {3500ms, "3.5s"},    {1s + 1ns, "1.000000001s"},
        {180s, "180s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(debug_duration(c.duration), c.text);
    }
}

}  // namespace
}  // namespace corvana_runtime
