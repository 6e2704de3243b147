#include "corvana_signal/rng.hpp"

#include <climits>

#include <openssl/rand.h>

#include "curve25519.hpp"

namespace corvana_signal {

void SystemRng::fill(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const std::size_t n = std::min<std::size_t>(out.size(), INT_MAX);
        if (RAND_bytes(out.data(), static_cast<int>(n)) != 1)
            detail::fatal("the system random generator failed");
        out = out.subspan(n);
    }
}

Rng& system_rng() {
    static SystemRng rng;
    return rng;
}

}  // namespace corvana_signal
