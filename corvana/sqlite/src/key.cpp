#include "corvana_sqlite/key.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace corvana_sqlite {

void wipe(std::span<std::uint8_t> bytes) noexcept {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

RawKeyText::RawKeyText(const Key& key) {
    static constexpr char digits[] = "0123456789abcdef";
    text_[0] = 'x';
    text_[1] = '\'';
    std::size_t i = 2;
    for (const std::uint8_t byte : key.bytes()) {
        text_[i++] = static_cast<std::uint8_t>(digits[byte >> 4]);
        text_[i++] = static_cast<std::uint8_t>(digits[byte & 15]);
    }
    text_[i] = '\'';
}

Key::Key(std::span<const std::uint8_t, size> bytes) { std::copy(bytes.begin(), bytes.end(), bytes_.begin()); }

Key::Key(Key&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_); }

Key& Key::operator=(Key&& other) noexcept {
    if (this != &other) {
        bytes_ = other.bytes_;
        wipe(other.bytes_);
    }
    return *this;
}

Key::~Key() { wipe(bytes_); }

}  // namespace corvana_sqlite
