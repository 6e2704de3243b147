#include "corvana_runtime/utf8.hpp"

#include <string>

#include <gtest/gtest.h>

namespace corvana_runtime {
namespace {

TEST(Utf8, AcceptsWellFormedText) {
    const std::string_view cases[] = {
        "",
        "plain ascii that is longer than one eight-byte word",
        "\xC2\x80",                      // U+0080, the smallest two-byte form
        "\xDF\xBF",                      // U+07FF
        "\xE0\xA0\x80",                  // U+0800, the smallest three-byte form
        "\xED\x9F\xBF",                  // U+D7FF, just below the surrogates
        "\xEE\x80\x80",                  // U+E000, just above them
        "\xEF\xBF\xBF",                  // U+FFFF
        "\xF0\x90\x80\x80",              // U+10000
        "\xF4\x8F\xBF\xBF",              // U+10FFFF, the last code point
        "abcdefg\xC3\xA9hijklmnopq\xF0\x9F\x98\x80rstuvwxyz",  // multibyte amid ASCII runs
        std::string_view("nul\0inside", 10),
    };
    for (auto text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_TRUE(is_valid_utf8(text));
    }
}

TEST(Utf8, RejectsMalformedText) {
    const std::string_view cases[] = {
        "\x80",                  // lone continuation byte
        "\xC0\x80",              // overlong NUL
        "\xC1\xBF",              // overlong two-byte form
        "\xE0\x9F\xBF",          // overlong three-byte form
        "\xF0\x8F\xBF\xBF",      // overlong four-byte form
        "\xED\xA0\x80",          // U+D800, a surrogate
        "\xED\xBF\xBF",          // U+DFFF, a surrogate
        "\xF4\x90\x80\x80",      // U+110000, past the last code point
        "\xF5\x80\x80\x80",      // lead byte that can only go past it
        "\xFF",                  //
        "\xC3",                  // cut off after the lead byte
        "\xE2\x82",              // cut off inside a three-byte form
        "\xF0\x9F\x98",          // cut off inside a four-byte form
        "\xC3\x28",              // second byte not a continuation
        "\xE2\x28\xA1",          //
        "\xE2\x82\x28",          // third byte not a continuation
        "\xF0\x9F\x98\x28",      // fourth byte not a continuation
        "abcdefgh\xC3",          // fault after a whole ASCII word
    };
    for (auto text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_FALSE(is_valid_utf8(text));
    }
}

TEST(Utf8, OneHighByteAnywhereInShortAndLongTexts) {
    // Every length around the eight-byte steps, with a lone continuation byte at each position:
    // the ASCII check must see it wherever it sits.
    for (std::size_t length = 0; length <= 25; ++length) {
        const std::string ascii(length, 'a');
        EXPECT_TRUE(is_ascii(ascii));
        EXPECT_TRUE(is_valid_utf8(ascii));
        for (std::size_t at = 0; at < length; ++at) {
            std::string text = ascii;
            text[at] = '\x80';
            EXPECT_FALSE(is_ascii(text)) << length << " " << at;
            EXPECT_FALSE(is_valid_utf8(text)) << length << " " << at;
            text[at] = '\x7F';
            EXPECT_TRUE(is_ascii(text)) << length << " " << at;
        }
    }
    EXPECT_TRUE(is_valid_utf8("gr\xC3\xBC\xC3\x9F dich, 12345678"));
    EXPECT_FALSE(is_ascii("gr\xC3\xBC\xC3\x9F dich, 12345678"));
}

}  // namespace
}  // namespace corvana_runtime
