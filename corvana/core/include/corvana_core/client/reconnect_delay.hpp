#pragma once

#include <chrono>
#include <cstdint>

namespace corvana_core::client {

// The delay before a retry without jitter, in milliseconds: 1000 for the first two, then the
// Fibonacci-like 2000, 3000, 5000, ... up to 900000 from the fifteenth on.
std::uint64_t reconnect_base_ms(std::uint32_t attempt);

// The delay before the run loop's next connection attempt after `attempt` failures so far (0 for
// the first retry): the base delay with a uniform jitter of up to a tenth either way, drawn from
// the calling thread's generator.
std::chrono::nanoseconds reconnect_delay(std::uint32_t attempt);

}  // namespace corvana_core::client
