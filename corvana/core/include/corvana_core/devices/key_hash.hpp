#pragma once

#include <cstdint>
#include <string_view>

namespace corvana_core::device_topology {

// The key under which change logs and user indexes remember a user: the keyed hash of the user
// part of an address text (before its first "@" or ":"), stable within one run only.
std::uint64_t key_hash(std::string_view user_text);

// The same for an address text, cut to its user part first.
std::uint64_t address_key_hash(std::string_view address_text);

}  // namespace corvana_core::device_topology
