#include "corvana_noise/framing.hpp"

namespace corvana_noise {

namespace {

void put_length(std::vector<std::uint8_t>& out, std::size_t length) {
    out.push_back(static_cast<std::uint8_t>(length >> 16));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
}

}  // namespace

std::string FrameTooLarge::to_string() const {
    // The limit is printed one above the largest length that fits.
    return fmt::format("Frame is too large (max: 16777216, got: {})", length);
}

std::expected<void, FrameTooLarge> noise::write_frame_header(std::size_t length,
                                                             std::vector<std::uint8_t>& buffer) {
    if (length > max_frame_length) return std::unexpected(FrameTooLarge{length});
    if (buffer.capacity() - buffer.size() < 3) buffer.reserve(buffer.size() + 3);
    put_length(buffer, length);
    return {};
}

std::expected<std::vector<std::uint8_t>, FrameTooLarge> framing::first_frame_with_intro(
    std::span<const std::uint8_t> payload, std::optional<std::span<const std::uint8_t>> intro) {
    if (payload.size() > max_frame_length) return std::unexpected(FrameTooLarge{payload.size()});
    std::vector<std::uint8_t> out;
    out.reserve((intro ? intro->size() : 0) + 3 + payload.size());
    if (intro) out.insert(out.end(), intro->begin(), intro->end());
    put_length(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

framing::EdgeRoutingPreintro framing::edge_routing_preintro(
    std::optional<std::span<const std::uint8_t>> routing) {
    EdgeRoutingPreintro result;
    if (routing && routing->size() <= max_frame_length) {
        result.bytes.reserve(7 + routing->size() + connection_intro.size());
        result.bytes.insert(result.bytes.end(), {0x45, 0x44, 0x00, 0x01});
        put_length(result.bytes, routing->size());
        result.bytes.insert(result.bytes.end(), routing->begin(), routing->end());
        result.included = true;
    }
    result.bytes.insert(result.bytes.end(), connection_intro.begin(), connection_intro.end());
    return result;
}

}  // namespace corvana_noise
