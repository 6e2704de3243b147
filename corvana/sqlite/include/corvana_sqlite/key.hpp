#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace corvana_sqlite {

// A 256-bit database key. Move-only; its bytes are overwritten with zeros when it goes.
class Key {
public:
    static constexpr std::size_t size = 32;

    Key() = default;
    explicit Key(std::span<const std::uint8_t, size> bytes);
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    Key(Key&& other) noexcept;
    Key& operator=(Key&& other) noexcept;
    ~Key();

    std::span<const std::uint8_t, size> bytes() const { return bytes_; }
    // A copy that is wiped on its own.
    Key clone() const { return Key(std::span<const std::uint8_t, size>(bytes_)); }

private:
    std::array<std::uint8_t, size> bytes_{};
};

// Overwrites `bytes` with zeros in a way the compiler keeps.
void wipe(std::span<std::uint8_t> bytes) noexcept;

// The raw-key form SQLCipher takes without key derivation, x'<64 hex digits>'; wiped when it goes.
class RawKeyText {
  public:
    explicit RawKeyText(const Key& key);
    RawKeyText(const RawKeyText&) = delete;
    RawKeyText& operator=(const RawKeyText&) = delete;
    ~RawKeyText() { wipe(text_); }

    std::span<const std::uint8_t> bytes() const { return text_; }

  private:
    std::array<std::uint8_t, 3 + 2 * Key::size> text_{};
};

}  // namespace corvana_sqlite
