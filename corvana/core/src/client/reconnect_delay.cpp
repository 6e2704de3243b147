#include "corvana_core/client/reconnect_delay.hpp"

#include <algorithm>
#include <array>
#include <random>

namespace corvana_core::client {

namespace {

constexpr std::uint64_t cap_ms = 900000;
constexpr std::uint32_t last_step = 15;

constexpr std::array<std::uint64_t, last_step> steps = [] {
    std::array<std::uint64_t, last_step> s{};
    std::uint64_t a = 1000, b = 2000;
    for (auto& term : s) {
        term = std::min(a, cap_ms);
        const std::uint64_t next = a + b;
        a = b;
        b = next;
    }
    return s;
}();

std::mt19937_64& thread_generator() {
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    return generator;
}

}  // namespace

std::uint64_t reconnect_base_ms(std::uint32_t attempt) {
    if (attempt == 0) return 1000;
    return steps[std::min(attempt, last_step) - 1];
}

std::chrono::nanoseconds reconnect_delay(std::uint32_t attempt) {
    const std::uint64_t base = reconnect_base_ms(attempt);
    const std::uint64_t jitter = attempt == 0 ? 100 : base / 10;
    // libstdc++'s bounded draw rejects the biased zone, so every value is equally likely.
    std::uniform_int_distribution<std::uint64_t> draw(0, 2 * jitter);
    const std::uint64_t r = draw(thread_generator());
    const std::uint64_t ms = base + r >= jitter ? base + r - jitter : 0;
    return std::chrono::milliseconds(ms);
}

}  // namespace corvana_core::client
