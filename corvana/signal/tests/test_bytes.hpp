#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "corvana_signal/rng.hpp"

namespace corvana_signal::test {

// Bytes from lower-case hex text of exactly 2*N digits.
template <std::size_t N>
std::array<std::uint8_t, N> hex(std::string_view text) {
    auto digit = [](char c) -> std::uint8_t {
        return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    };
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N && 2 * i + 1 < text.size(); ++i)
        out[i] = static_cast<std::uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
    return out;
}

inline std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Hands out the given bytes, repeated as often as needed.
class FixedRng final : public Rng {
  public:
    explicit FixedRng(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    void fill(std::span<std::uint8_t> out) override {
        for (auto& b : out) b = bytes_[next_++ % bytes_.size()];
    }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t next_ = 0;
};

}  // namespace corvana_signal::test
