#include "corvana_core/pair/qr_code.hpp"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvana_core::pair {
namespace {

TEST(QrBase64, StandardAlphabetWithPadding) {
    struct Case {
        std::string input;
        std::string encoded;
    };
    const Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"\xfb\xff\xbf", "+/+/"},  // the two characters beyond letters and digits
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes(c.input.begin(), c.input.end());
        EXPECT_EQ(base64_encode(bytes), c.encoded) << c.input;
    }
}

TEST(QrCodeText, FiveFieldsJoinedByCommas) {
    std::array<std::uint8_t, 32> noise{}, identity{}, adv{};
    noise.fill(0x00);
    identity.fill(0xFF);
    for (std::size_t i = 0; i < adv.size(); ++i) adv[i] = static_cast<std::uint8_t>(i);
    const std::string text = qr_code_text("2@abc,DEF==", noise, identity, adv, 8);
    EXPECT_EQ(text,
              "2@abc,DEF==,"
              "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=,"
              "//////////////////////////////////////////8=,"
              "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=,"
              "9");
}

TEST(QrCodeText, PlatformCodesPrintAsOneCharacter) {
    const std::array<std::uint8_t, 32> key{};
    const std::string expected = "123456789def";
    for (std::uint8_t code = 0; code <= 11; ++code) {
        const std::string text = qr_code_text("r", key, key, key, code);
        EXPECT_EQ(text.back(), expected[code]) << int(code);
    }
    EXPECT_EQ(qr_code_text("r", key, key, key, 200).back(), 'f');
}

TEST(QrPlatformCode, ByPlatformType) {
    const std::string printed = "123456789";
    std::string row;
    for (std::uint32_t type = 0; type <= 25; ++type) row += printed[qr_platform_code(type)];
    // Types 0..25 in order.
    EXPECT_EQ(row, "91345627919999991199989999");
    EXPECT_EQ(qr_platform_code(1000), 8);
}

}  // namespace
}  // namespace corvana_core::pair
