#include "corvana_runtime/time.hpp"

#include <memory>

#include <gtest/gtest.h>

namespace corvana_runtime {
namespace {

class FixedTime final : public TimeProvider {
public:
    explicit FixedTime(std::int64_t millis) : millis_(millis) {}
    std::int64_t unix_millis_now() const override { return millis_; }
    Instant now() const override { return Instant{}; }

private:
    std::int64_t millis_;
};

TEST(Time, SystemClocksByDefaultAndInstalledProviderOtherwise) {
    const auto& system = time::provider();
    EXPECT_GT(system.unix_millis_now(), 1'600'000'000'000);  // after September 2020
    const Instant a = system.now();
    EXPECT_LE(a, system.now());

    time::install(std::make_shared<FixedTime>(1234));
    EXPECT_EQ(time::unix_millis_now(), 1234);
    const auto& fixed = time::provider();
    time::install(std::make_shared<FixedTime>(5678));
    EXPECT_EQ(time::unix_millis_now(), 5678);
    // A reference taken earlier stays usable after a replacement.
    EXPECT_EQ(fixed.unix_millis_now(), 1234);

    time::install(nullptr);
    EXPECT_GT(time::unix_millis_now(), 1'600'000'000'000);
}

}  // namespace
}  // namespace corvana_runtime
