#pragma once

// Small readers that the call-stanza parsers share.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"

namespace corvana_core::voip {

using RelayToken = std::array<std::uint8_t, 30>;

// The node itself when it is a "relay", else the first one below it, depth first.
const corvana_binary::NodeRef* find_relay_child(const corvana_binary::NodeRef& node);
// Base64 of more than 3 characters, with padding or without; none for anything else.
std::optional<std::vector<std::uint8_t>> decode_base64_lenient(std::span<const std::uint8_t> bytes);
// 30 bytes, as they are or once or twice base64-decoded.
std::optional<RelayToken> parse_relay_token(std::string_view text);
// Whether a child after `pos` is a "video"; `pos` stops just past it.
bool is_video_media(const std::vector<corvana_binary::NodeRef>& children, std::size_t& pos);
// None for a plain user address; else its text form and `index`, for the caller's error report.
std::optional<std::pair<std::string, std::size_t>> non_user_jid_text(const corvana_binary::Jid& jid,
                                                                     std::size_t index);

}  // namespace corvana_core::voip

namespace corvana_core::clock {

// The client's monotonic clock: nanoseconds since its start instant.
struct MonotonicClock {
    std::chrono::steady_clock::time_point start;
};
// Nanoseconds since `clock.start` at `now`; 0 before it, saturating at 2^64 - 1.
std::uint64_t elapsed_nanos(const MonotonicClock& clock, std::chrono::steady_clock::time_point now);
// The process's clock, started on first use.
const MonotonicClock& process_clock();

}  // namespace corvana_core::clock
