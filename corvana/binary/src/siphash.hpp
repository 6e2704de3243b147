#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvana_binary::detail {

// SipHash-1-3, fed incrementally.
class SipHasher13 {
public:
    SipHasher13(std::uint64_t k0, std::uint64_t k1);
    void write(const void* data, std::size_t len);
    void write(std::string_view s) { write(s.data(), s.size()); }
    void write_u8(std::uint8_t v) { write(&v, 1); }
    void write_u16(std::uint16_t v);
    std::uint64_t finish() const;

private:
    void compress(std::uint64_t m);
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;  // bytes not yet compressed, little-endian
    std::size_t ntail_ = 0;
    std::size_t length_ = 0;
};

// Two keys drawn from the system's random source once per process.
struct ProcessKeys {
    std::uint64_t k0, k1;
};
const ProcessKeys& process_keys();

}  // namespace corvana_binary::detail
