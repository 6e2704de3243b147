#include "halvo_update/version.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace halvo::update {

namespace {

std::optional<std::array<std::uint32_t, 3>> parse_version(std::string_view text) {
    std::array<std::uint32_t, 3> parts{};
    std::size_t part = 0;
    std::size_t digits = 0;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c == '.') {
            if (digits == 0 || part == 2) return std::nullopt;
            parts[part++] = static_cast<std::uint32_t>(value);
            digits = 0;
            value = 0;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFu) return std::nullopt;
        ++digits;
    }
    if (digits == 0 || part != 2) return std::nullopt;
    parts[2] = static_cast<std::uint32_t>(value);
    return parts;
}

}  // namespace

bool version_newer(std::string_view candidate, std::string_view current) {
    const auto a = parse_version(candidate);
    const auto b = parse_version(current);
    return a && b && *a > *b;
}

}  // namespace halvo::update
