#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "corvana_binary/jid.hpp"

namespace corvana_signal {
class Rng;
}

namespace corvana_core::message_id {

// The id of an outgoing message: "3EB0" and 18 upper-case hex digits of SHA-256 over the time (8
// bytes, big-endian), the own user "@" the legacy phone server when linked, and 16 random bytes.
std::string generate(std::uint64_t unix_seconds, const std::optional<corvana_binary::Jid>& own_pn);
std::string generate(std::uint64_t unix_seconds, const std::optional<corvana_binary::Jid>& own_pn,
                     corvana_signal::Rng& rng);

}  // namespace corvana_core::message_id
