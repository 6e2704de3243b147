#include "corvana_binary/error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/parse_int.hpp"

namespace corvana_binary {
namespace {

using E = BinaryError;

TEST(BinaryError, DisplayAndDebugTextsOfEveryVariant) {
    struct Case {
        BinaryError error;
        std::size_t index;
        std::string_view display;
        std::string_view debug;
    };
    const Case cases[] = {
        {E::Io{"InvalidData", "broken pipe"}, 0, "I/O error: broken pipe",
         R"(Io(Custom { kind: InvalidData, error: "broken pipe" }))"},
        {E::InvalidToken{240}, 1, "Invalid token read from stream: 240", "InvalidToken(240)"},
        {E::InvalidNode{}, 2, "Invalid node format", "InvalidNode"},
        {E::NonStringKey{}, 3, "Attribute key was not a string", "NonStringKey"},
        {E::AttrParse{"Invalid JID: x"}, 4, "Attribute parsing failed: Invalid JID: x",
         R"(AttrParse("Invalid JID: x"))"},
        {E::MissingAttr{"id"}, 5, "Missing required attribute: id", R"(MissingAttr("id"))"},
        {E::InvalidUtf8{{3, 2}}, 6,
         "Data is not valid UTF-8: invalid utf-8 sequence of 2 bytes from index 3",
         "InvalidUtf8(Utf8Error { valid_up_to: 3, error_len: Some(2) })"},
        {E::InvalidUtf8{{5, std::nullopt}}, 6,
         "Data is not valid UTF-8: incomplete utf-8 byte sequence from index 5",
         "InvalidUtf8(Utf8Error { valid_up_to: 5, error_len: None })"},
        {E::Zlib{"invalid stored block lengths"}, 7,
         "Zlib decompression error: invalid stored block lengths",
         R"(Zlib("invalid stored block lengths"))"},
        {E::Jid{{JidError::Parse{IntErrorKind::Empty}}}, 8,
         "JID parsing error: Failed to parse component: cannot parse integer from empty string",
         "Jid(Parse(ParseIntError { kind: Empty }))"},
        {E::Jid{{JidError::InvalidFormat{"unknown server 'x'"}}}, 8,
         "JID parsing error: Invalid JID format: unknown server 'x'",
         R"(Jid(InvalidFormat("unknown server 'x'")))"},
        {E::UnexpectedEof{}, 9, "Unexpected end of binary data", "UnexpectedEof"},
        {E::EmptyData{}, 10, "Received empty data where payload was expected", "EmptyData"},
        {E::LeftoverData{3}, 11, "Leftover data after decoding: 3 bytes", "LeftoverData(3)"},
        {E::AttrList{{E::MissingAttr{"id"}, E::InvalidNode{}}}, 12,
         R"(Multiple attribute parsing errors: [MissingAttr("id"), InvalidNode])",
         R"(AttrList([MissingAttr("id"), InvalidNode]))"},
        {E::AttrList{{}}, 12, "Multiple attribute parsing errors: []", "AttrList([])"},
        {E::AttrList{{E::AttrList{{E::LeftoverData{1}}}}}, 12,
         "Multiple attribute parsing errors: [AttrList([LeftoverData(1)])]",
         "AttrList([AttrList([LeftoverData(1)])])"},
        {E::MaxDepthExceeded{}, 13, "Node nesting exceeded the maximum depth", "MaxDepthExceeded"},
        {E::PlanMismatch{}, 14, "Exact-marshal encode diverged from its size plan", "PlanMismatch"},
        {E::UnexpectedFormatByte{2}, 15,
         "Packed payload starts with format byte 0x02, expected an uncompressed 0x00",
         "UnexpectedFormatByte(2)"},
        {E::UnexpectedFormatByte{0xAB}, 15,
         "Packed payload starts with format byte 0xab, expected an uncompressed 0x00",
         "UnexpectedFormatByte(171)"},
        {E::DecodeLimitExceeded{"more than 3 nodes in one stanza"}, 16,
         "Decode limit exceeded: more than 3 nodes in one stanza",
         R"(DecodeLimitExceeded("more than 3 nodes in one stanza"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.error.kind.index(), c.index);
        EXPECT_EQ(c.error.to_string(), c.display);
        EXPECT_EQ(fmt::format("{}", c.error), c.display);
        EXPECT_EQ(c.error.debug_string(), c.debug);
    }
}

TEST(BinaryError, DebugTextsEscapeQuotes) {
    const BinaryError error = E::MissingAttr{R"(a"b\c)"};
    EXPECT_EQ(error.debug_string(), R"(MissingAttr("a\"b\\c"))");
}

TEST(BinaryError, JidErrorConvertsIntoTheJidVariant) {
    const JidError parse_error{JidError::InvalidFormat{"unknown server: x"}};
    const BinaryError error = parse_error;
    ASSERT_TRUE(error.is<E::Jid>());
    EXPECT_EQ(error.get<E::Jid>()->error, parse_error);
    EXPECT_EQ(error.get<E::Zlib>(), nullptr);
}

TEST(BinaryError, CopyIsFaithful) {
    // A copy shows the same text as the original; no variant rewrites its payload.
    const BinaryError cases[] = {
        E::Io{"InvalidData", "broken pipe"},
        E::Jid{{JidError::InvalidFormat{"unknown server 'x'"}}},
        E::Jid{{JidError::Parse{IntErrorKind::Empty}}},
        E::AttrList{{E::Jid{{JidError::InvalidFormat{"y"}}}, E::MissingAttr{"id"}}},
    };
    for (const auto& original : cases) {
        SCOPED_TRACE(original.to_string());
        const BinaryError copy = original;
        EXPECT_EQ(copy, original);
        EXPECT_EQ(copy.to_string(), original.to_string());
        EXPECT_EQ(copy.debug_string(), original.debug_string());
    }
    EXPECT_NE(BinaryError(E::LeftoverData{1}), BinaryError(E::LeftoverData{2}));
    EXPECT_NE(BinaryError(E::InvalidNode{}), BinaryError(E::NonStringKey{}));
}

TEST(CheckUtf8, ReportsTheFirstFaultAndItsLength) {
    struct Case {
        std::string_view bytes;
        std::size_t valid_up_to;
        std::optional<std::uint8_t> error_len;
        std::string_view text;
    };
    const Case cases[] = {
        {"ab\x80", 2, 1, "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\xFF", 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xC0\x80", 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong NUL
        {"\xC1\xBF", 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xE0\x80\x80", 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xED\xA0\x80", 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
        {"\xF0\x80\x80\x80", 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xF4\x90\x80\x80", 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},  // > U+10FFFF
        {"\xF5\x80\x80\x80", 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xC3\x28", 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xE0\x9F", 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},  // bad before the end
        {"a\xE2\x82\x28", 1, 2, "invalid utf-8 sequence of 2 bytes from index 1"},
        {"\xF0\x9F\x98\x28", 0, 3, "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xE2\x82\xAC\xF0\x9F\x98", 3, std::nullopt,
         "incomplete utf-8 byte sequence from index 3"},
        {"\xC3", 0, std::nullopt, "incomplete utf-8 byte sequence from index 0"},
        {"xy\xE2\x82", 2, std::nullopt, "incomplete utf-8 byte sequence from index 2"},
        {"\xF4\x8F", 0, std::nullopt, "incomplete utf-8 byte sequence from index 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto fault = check_utf8(c.bytes);
        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(fault->valid_up_to, c.valid_up_to);
        EXPECT_EQ(fault->error_len, c.error_len);
        EXPECT_EQ(fault->to_string(), c.text);
    }
}

TEST(CheckUtf8, AcceptsEveryWellFormedSequence) {
    const std::string_view cases[] = {
        "",
        "plain ascii \x7F",
        std::string_view("nul\0inside", 10),
        "\xC2\x80\xDF\xBF",                  // two-byte bounds
        "\xE0\xA0\x80\xED\x9F\xBF",          // U+0800, U+D7FF
        "\xEE\x80\x80\xEF\xBF\xBF",          // U+E000, U+FFFF
        "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",  // U+10000, U+10FFFF
    };
    for (auto bytes : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(check_utf8(bytes), std::nullopt);
        EXPECT_EQ(utf8_lossy(bytes), bytes);
    }
}

TEST(Utf8Lossy, ReplacesEachInvalidSequenceOnce) {
    constexpr std::string_view r = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        std::string_view bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"a\x80z", fmt::format("a{}z", r)},
        {"\xC0\x80", fmt::format("{0}{0}", r)},
        {"\xED\xA0\x80", fmt::format("{0}{0}{0}", r)},
        {"\xF4\x90\x80\x80", fmt::format("{0}{0}{0}{0}", r)},
        {"\xF0\x9F\x98\x28", fmt::format("{}(", r)},  // one replacement for the 3-byte prefix
        {"\xE2\x82\xAC\xFF\xE2\x82\xAC", fmt::format("\xE2\x82\xAC{}\xE2\x82\xAC", r)},
        {"x\xF0\x9F\x98", fmt::format("x{}", r)},  // an incomplete tail is one replacement
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(utf8_lossy(c.bytes), c.expected);
    }
}

TEST(IntErrorKind, DescribesEachKind) {
    struct Case {
        IntErrorKind kind;
        std::string_view text;
        std::string_view debug;
    };
    const Case cases[] = {
        {IntErrorKind::Empty, "cannot parse integer from empty string", "Empty"},
        {IntErrorKind::InvalidDigit, "invalid digit found in string", "InvalidDigit"},
        {IntErrorKind::PosOverflow, "number too large to fit in target type", "PosOverflow"},
        {IntErrorKind::NegOverflow, "number too small to fit in target type", "NegOverflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(describe(c.kind), c.text);
        EXPECT_EQ(debug_name(c.kind), c.debug);
    }
}

TEST(ParseUnsigned, ReadsDecimalsUpToTheLimit) {
    constexpr std::uint64_t u16 = 65535;
    constexpr std::uint64_t u64 = std::numeric_limits<std::uint64_t>::max();
    using R = std::expected<std::uint64_t, IntErrorKind>;
    const auto err = [](IntErrorKind k) { return R(std::unexpect, k); };
    struct Case {
        std::string_view text;
        std::uint64_t max;
        R expected;
    };
    const Case cases[] = {
        {"0", u16, 0},
        {"007", u16, 7},
        {"+5", u16, 5},
        {"65535", u16, 65535},
        {"65536", u16, err(IntErrorKind::PosOverflow)},
        {"255", 255, 255},
        {"256", 255, err(IntErrorKind::PosOverflow)},
        {"7", 5, err(IntErrorKind::PosOverflow)},  // a limit below one digit still holds
        {"0", 0, 0},
        {"1", 0, err(IntErrorKind::PosOverflow)},
        {"18446744073709551615", u64, u64},
        {"18446744073709551616", u64, err(IntErrorKind::PosOverflow)},  // 2^64
        {"", u16, err(IntErrorKind::Empty)},
        {"+", u16, err(IntErrorKind::InvalidDigit)},
        {"-", u16, err(IntErrorKind::InvalidDigit)},
        {"-5", u16, err(IntErrorKind::InvalidDigit)},
        {"-0", u16, err(IntErrorKind::InvalidDigit)},
        {"++5", u16, err(IntErrorKind::InvalidDigit)},
        {" 5", u16, err(IntErrorKind::InvalidDigit)},
        {"5 ", u16, err(IntErrorKind::InvalidDigit)},
        {"5a", u16, err(IntErrorKind::InvalidDigit)},
        // Read left to right: the fifth digit overflows before the letter is reached.
        {"99999a", u16, err(IntErrorKind::PosOverflow)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SCOPED_TRACE(c.max);
        EXPECT_EQ(parse_unsigned(c.text, c.max), c.expected);
    }
}

TEST(ParseI64, ReadsSignedDecimalsAcrossTheWholeRange) {
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    using R = std::expected<std::int64_t, IntErrorKind>;
    const auto err = [](IntErrorKind k) { return R(std::unexpect, k); };
    struct Case {
        std::string_view text;
        R expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"-0", 0},
        {"+5", 5},
        {"-5", -5},
        {"9223372036854775807", max},
        {"9223372036854775808", err(IntErrorKind::PosOverflow)},
        {"-9223372036854775808", min},
        {"-9223372036854775809", err(IntErrorKind::NegOverflow)},
        {"", err(IntErrorKind::Empty)},
        {"+", err(IntErrorKind::InvalidDigit)},
        {"-", err(IntErrorKind::InvalidDigit)},
        {"+-5", err(IntErrorKind::InvalidDigit)},
        {"--5", err(IntErrorKind::InvalidDigit)},
        {"1e3", err(IntErrorKind::InvalidDigit)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_i64(c.text), c.expected);
    }
}

}  // namespace
}  // namespace corvana_binary
