#pragma once

#include <cstdint>
#include <span>

namespace corvana_core::webp {

// True for a WebP file with an animation flag in its extended header or an animation chunk.
bool is_animated(std::span<const std::uint8_t> file);

}  // namespace corvana_core::webp
