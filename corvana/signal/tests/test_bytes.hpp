#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_signal/rng.hpp"

namespace corvana_signal::test {

// The byte of the two lower-case hex digits at `text[2 * i]`.
inline std::uint8_t hex_byte(std::string_view text, std::size_t i) {
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    return static_cast<std::uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
}

// Bytes from lower-case hex text of exactly 2*N digits.
template <std::size_t N>
std::array<std::uint8_t, N> hex(std::string_view text) {
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N && 2 * i + 1 < text.size(); ++i) out[i] = hex_byte(text, i);
    return out;
}

// Bytes from lower-case hex text of any even length.
inline std::vector<std::uint8_t> hex_vector(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = hex_byte(text, i);
    return out;
}

// Lower-case hex text of any bytes.
inline std::string to_hex(std::span<const std::uint8_t> data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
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
