#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

// The clocks the client reads. Logic never asks the system clock itself, so tests can run
// keepalives, time-outs and back-offs in virtual time.
namespace corvana_runtime {

using Instant = std::chrono::steady_clock::time_point;

class TimeProvider {
public:
    virtual ~TimeProvider() = default;
    // Milliseconds since the Unix epoch.
    virtual std::int64_t unix_millis_now() const = 0;
    // A monotonic instant.
    virtual Instant now() const = 0;
};

// The system's clocks.
class SystemTime final : public TimeProvider {
public:
    std::int64_t unix_millis_now() const override;
    Instant now() const override;
};

namespace time {
// The process-wide provider: the system's clocks unless another was installed.
const TimeProvider& provider();
// Installs the process-wide provider; meant for start-up and tests, before tasks read it.
void install(std::shared_ptr<const TimeProvider> provider);
inline std::int64_t unix_millis_now() { return provider().unix_millis_now(); }
}  // namespace time

}  // namespace corvana_runtime
