#pragma once

// Whether a pairing code that the user may still type on the phone is outstanding: the QR
// rotation leaves the connection up while one is.

#include <chrono>
#include <cstdint>
#include <variant>

namespace corvana {

struct PendingPairCode {
    using Nanos = std::chrono::nanoseconds;  // monotonic
    struct Expiring {
        Nanos expires_at;
    };
    // Also outstanding past its expiry while attempts are counted.
    struct Counted {
        Nanos expires_at;
        std::uint32_t count = 0;
    };
    std::variant<std::monostate, Expiring, Counted> state;

    bool outstanding(Nanos now) const;
};

}  // namespace corvana
