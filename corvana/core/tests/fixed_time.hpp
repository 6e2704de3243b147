#pragma once

#include <cstdint>
#include <memory>

#include "corvana_runtime/time.hpp"

namespace corvana_core::test {

// Makes the process's clock read a fixed time while it lives.
class FixedTime final {
  public:
    explicit FixedTime(std::int64_t millis) {
        corvana_runtime::time::install(std::make_shared<Provider>(millis));
    }
    FixedTime(const FixedTime&) = delete;
    FixedTime& operator=(const FixedTime&) = delete;
    ~FixedTime() { corvana_runtime::time::install(nullptr); }

  private:
    class Provider final : public corvana_runtime::TimeProvider {
      public:
        explicit Provider(std::int64_t millis) : millis_(millis) {}
        std::int64_t unix_millis_now() const override { return millis_; }
        corvana_runtime::Instant now() const override { return {}; }

      private:
        std::int64_t millis_;
    };
};

}  // namespace corvana_core::test
