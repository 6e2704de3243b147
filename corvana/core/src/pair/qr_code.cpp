#include "corvana_core/pair/qr_code.hpp"

#include <algorithm>

namespace corvana_core::pair {

namespace {

constexpr std::string_view platform_characters = "123456789def";
constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) |
                                    (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += base64_alphabet[(group >> 18) & 0x3F];
        out += base64_alphabet[(group >> 12) & 0x3F];
        out += base64_alphabet[(group >> 6) & 0x3F];
        out += base64_alphabet[group & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        out += base64_alphabet[(group >> 18) & 0x3F];
        out += base64_alphabet[(group >> 12) & 0x3F];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += base64_alphabet[(group >> 18) & 0x3F];
        out += base64_alphabet[(group >> 12) & 0x3F];
        out += base64_alphabet[(group >> 6) & 0x3F];
        out += '=';
    }
    return out;
}

std::string qr_code_text(std::string_view ref, std::span<const std::uint8_t, 32> noise_public,
                         std::span<const std::uint8_t, 32> identity_public,
                         std::span<const std::uint8_t, 32> adv_secret, std::uint8_t platform_code) {
    std::string text(ref);
    text += ',';
    text += base64_encode(noise_public);
    text += ',';
    text += base64_encode(identity_public);
    text += ',';
    text += base64_encode(adv_secret);
    text += ',';
    text += platform_characters[std::min(platform_code, max_platform_code)];
    return text;
}

std::uint8_t qr_platform_code(std::uint32_t platform_type) {
    switch (platform_type) {
        case 1: case 9: case 16: case 17: return 0;
        case 6: return 1;
        case 2: return 2;
        case 3: return 3;
        case 4: return 4;
        case 5: return 5;
        case 7: return 6;
        case 21: return 7;
        default: return 8;
    }
}

}  // namespace corvana_core::pair
