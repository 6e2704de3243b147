#pragma once

// The client's one pairing-code slot: whether a code the user may still type on the phone is
// outstanding, and what the second half of linking by code needs. Only the holder of its lock
// reads or changes it.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "corvana_runtime/mutex.hpp"
#include "corvana_signal/keys.hpp"

namespace corvana {

struct PairCodeState {
    // Monotonic nanoseconds.
    using Nanos = std::uint64_t;
    static constexpr Nanos code_lifetime = 180'000'000'000;

    struct Idle {};
    // A request reserved the slot; its companion_hello is on its way.
    struct Requesting {
        Nanos expires_at = 0;
        std::uint64_t token = 0;
    };
    // The server took the companion_hello; the phone has yet to answer.
    struct Waiting {
        std::vector<std::uint8_t> pairing_ref;
        std::string phone_digits;
        std::string code;
        corvana_signal::KeyPair ephemeral;
        Nanos expires_at = 0;
        std::uint32_t attempts = 0;
    };
    // A pair-success was verified.
    struct Completed {};

    std::variant<Idle, Requesting, Waiting, Completed> value;

    // Requesting or Waiting until `expires_at` (inclusive), and Waiting past it once the phone
    // has answered.
    bool outstanding(Nanos now) const;
    // `expires_at` minus `now`, or zero once passed; zero when Idle or Completed.
    Nanos remaining(Nanos now) const;
    bool is_requesting(std::uint64_t token) const;
};

// The slot with its asynchronous lock, shared by the client and its pairing tasks.
struct PairCodeSlot {
    corvana_runtime::Mutex lock;
    PairCodeState state;
};

}  // namespace corvana
