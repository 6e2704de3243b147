#pragma once

// Monotonic readings and limits in nanoseconds, added without wrapping: a deadline past the end of
// the clock stays at its end.

#include <cstdint>
#include <limits>

namespace corvana {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

}  // namespace corvana
