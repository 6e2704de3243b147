#pragma once

// The frame format on the transport: a 3-byte big-endian length, then the payload. The first
// message of a connection carries the connection intro (and optionally an edge-routing
// pre-intro) in front of its first frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace corvana_noise {

// The longest payload a frame can carry.
inline constexpr std::size_t max_frame_length = 0xFFFFFF;

// A payload too long for the 3-byte length of a frame.
struct FrameTooLarge {
    std::size_t length;

    std::string to_string() const;  // "Frame is too large (max: 16777216, got: {length})"
    friend bool operator==(const FrameTooLarge&, const FrameTooLarge&) = default;
};

}  // namespace corvana_noise

namespace corvana_noise::noise {

// Appends the 3-byte big-endian `length`; appends nothing when it does not fit.
std::expected<void, FrameTooLarge> write_frame_header(std::size_t length,
                                                      std::vector<std::uint8_t>& buffer);

}  // namespace corvana_noise::noise

namespace corvana_noise::framing {

// Opens every connection; also the prologue of every Noise handshake.
inline constexpr std::array<std::uint8_t, 4> connection_intro = {0x52, 0x56, 0x06, 0x03};

// [intro, if given] [3-byte length] [payload], freshly allocated.
std::expected<std::vector<std::uint8_t>, FrameTooLarge> first_frame_with_intro(
    std::span<const std::uint8_t> payload, std::optional<std::span<const std::uint8_t>> intro);

struct EdgeRoutingPreintro {
    std::vector<std::uint8_t> bytes;  // what goes in front of the first frame
    bool included = false;            // whether the routing data is among them
};

// The routing data kept from an earlier connection, framed in front of the connection intro;
// routing data too long for a 3-byte length is left out.
EdgeRoutingPreintro edge_routing_preintro(std::optional<std::span<const std::uint8_t>> routing);

}  // namespace corvana_noise::framing

template <>
struct fmt::formatter<corvana_noise::FrameTooLarge> : fmt::formatter<std::string_view> {
    auto format(const corvana_noise::FrameTooLarge& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
