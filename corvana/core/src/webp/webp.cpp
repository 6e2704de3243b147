#include "corvana_core/webp/webp.hpp"

#include <cstring>

namespace corvana_core::webp {

namespace {

bool tag_is(std::span<const std::uint8_t> file, std::size_t at, const char (&tag)[5]) {
    return std::memcmp(file.data() + at, tag, 4) == 0;
}

}  // namespace

bool is_animated(std::span<const std::uint8_t> file) {
    if (file.size() < 20 || !tag_is(file, 0, "RIFF") || !tag_is(file, 8, "WEBP")) return false;
    std::size_t at = 12;
    // Offsets grow by at least 8 per chunk and are checked before every read, so a hostile size
    // cannot overrun.
    while (at <= file.size() && file.size() - at >= 8) {
        const std::uint64_t size = std::uint64_t{file[at + 4]} | std::uint64_t{file[at + 5]} << 8 |
                                   std::uint64_t{file[at + 6]} << 16 |
                                   std::uint64_t{file[at + 7]} << 24;
        if (tag_is(file, at, "VP8X") && size > 9 && file.size() - at > 8 && file[at + 8] & 0x02)
            return true;
        if (tag_is(file, at, "ANIM") || tag_is(file, at, "ANMF")) return true;
        const std::uint64_t next = at + 8 + size + (size & 1);
        if (next > file.size()) break;
        at = static_cast<std::size_t>(next);
    }
    return false;
}

}  // namespace corvana_core::webp
