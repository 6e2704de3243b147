#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "corvana_binary/jid.hpp"

namespace corvana_core::messages {

// The participants' rendered addresses add up to 4 GiB or more.
struct ParticipantHashError {
    std::uint64_t length;  // bytes of rendered addresses

    // "participant list is too large to hash: {length} bytes of rendered JIDs"
    std::string to_string() const;
    friend bool operator==(const ParticipantHashError&, const ParticipantHashError&) = default;
};

// The participant-list hash ("phash") of a list of device addresses: "2:" and 8 characters of
// standard Base64. The order of the list does not matter; duplicates count.
std::expected<std::string, ParticipantHashError> participant_list_hash(
    std::span<const corvana_binary::Jid> participants);

}  // namespace corvana_core::messages

template <>
struct fmt::formatter<corvana_core::messages::ParticipantHashError>
    : fmt::formatter<std::string_view> {
    auto format(const corvana_core::messages::ParticipantHashError& e,
                fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};

namespace corvana_core::group {

// Whether the list hashes to `received`; a list too large to hash matches nothing.
bool participant_hash_matches(std::span<const corvana_binary::Jid> participants,
                              std::string_view received);

}  // namespace corvana_core::group
