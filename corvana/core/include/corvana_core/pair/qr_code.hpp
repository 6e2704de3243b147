#pragma once

// The text a companion shows as a QR code while it waits to be linked: the server's ref, the
// device's three public keys and a one-character code of its platform.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvana_core::pair {

// Platform codes 0 to 11 print as "1" to "9", "d", "e", "f".
inline constexpr std::uint8_t max_platform_code = 11;

// "{ref},{noise public key},{identity public key},{ADV secret key},{platform}", the keys in
// standard base64 with padding. A code above 11 is shown as 11.
std::string qr_code_text(std::string_view ref, std::span<const std::uint8_t, 32> noise_public,
                         std::span<const std::uint8_t, 32> identity_public,
                         std::span<const std::uint8_t, 32> adv_secret, std::uint8_t platform_code);

// The platform code (0 to 8) a companion of this platform type (0 to 25) shows.
std::uint8_t qr_platform_code(std::uint32_t platform_type);

// Standard base64 with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace corvana_core::pair
