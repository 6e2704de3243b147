#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace corvana_core {

// Holds the place of the client's error type for the send checks and stanza responses until that
// type lives in this library. Everything that raises one goes through `invalid_request`, so the
// swap touches that function and the type name only.
struct ClientErrorStandIn {
    enum class Kind : std::uint8_t { InvalidRequest };
    Kind kind = Kind::InvalidRequest;
    std::string text;

    // "invalid send request: {text}"
    std::string to_string() const { return fmt::format("invalid send request: {}", text); }
    // InvalidRequest("{text}")
    std::string debug_string() const { return fmt::format("InvalidRequest({:?})", text); }
    friend bool operator==(const ClientErrorStandIn&, const ClientErrorStandIn&) = default;
};

inline ClientErrorStandIn invalid_request(std::string text) {
    return ClientErrorStandIn{ClientErrorStandIn::Kind::InvalidRequest, std::move(text)};
}

}  // namespace corvana_core

template <>
struct fmt::formatter<corvana_core::ClientErrorStandIn> : fmt::formatter<std::string_view> {
    auto format(const corvana_core::ClientErrorStandIn& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
