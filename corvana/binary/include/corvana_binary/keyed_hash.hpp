#pragma once

#include <cstdint>
#include <string_view>

namespace corvana_binary {

// SipHash-1-3 of `bytes` followed by one 0xFF byte, keyed with the two keys this process drew
// once from the system's random source: stable within one run, different in the next. Used where
// a log or an index must not carry the text itself.
std::uint64_t keyed_text_hash(std::string_view bytes);

// SipHash-1-3 of `bytes` under the caller's own 128-bit key, for tables that draw a key each.
std::uint64_t keyed_hash(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

}  // namespace corvana_binary
