#include "corvana/portable_cache.hpp"

#include <array>

#include "corvana_binary/keyed_hash.hpp"
#include "corvana_runtime/fatal.hpp"
#include "corvana_signal/rng.hpp"

namespace corvana::portable_cache_detail {

HashKey HashKey::random() {
    std::array<std::uint8_t, 16> bytes{};
    corvana_signal::system_rng().fill(bytes);
    HashKey key;
    for (std::size_t i = 0; i < 8; ++i) {
        key.k0 = (key.k0 << 8) | bytes[i];
        key.k1 = (key.k1 << 8) | bytes[8 + i];
    }
    return key;
}

std::uint64_t hash_bytes(const HashKey& key, std::string_view bytes) {
    return corvana_binary::keyed_hash(key.k0, key.k1, bytes);
}

void guard_with_time_limit() {
    corvana_runtime::fatal(
        "a cache with an evict_guard holds live coordination objects and must not expire by time");
}

void cleanup_disarmed_twice() {
    corvana_runtime::fatal("init-lock cleanup disarmed twice");
}

}  // namespace corvana::portable_cache_detail
