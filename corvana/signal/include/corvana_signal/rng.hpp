#pragma once

#include <cstdint>
#include <span>

namespace corvana_signal {

// A cryptographically secure source of random bytes. Tests inject fixed bytes through it.
class Rng {
  public:
    virtual ~Rng() = default;
    virtual void fill(std::span<std::uint8_t> out) = 0;
};

// The operating system's generator (through OpenSSL). A generator that cannot deliver is a fatal
// error: the process aborts rather than sign or generate keys with weak randomness.
class SystemRng final : public Rng {
  public:
    void fill(std::span<std::uint8_t> out) override;
};

// A process-wide `SystemRng`; it holds no state, so any thread may use it.
Rng& system_rng();

}  // namespace corvana_signal
