#include "siphash.hpp"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corvana_binary::detail {

namespace {
void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}
}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t m) {
    v3_ ^= m;
    round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

void SipHasher13::write(const void* data, std::size_t len) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    length_ += len;
    // Complete a buffered word first, then take whole little-endian words, then buffer the rest.
    while (len > 0 && ntail_ != 0) {
        tail_ |= std::uint64_t{*p++} << (8 * ntail_);
        --len;
        if (++ntail_ == 8) {
            compress(tail_);
            tail_ = 0;
            ntail_ = 0;
        }
    }
    for (; len >= 8; p += 8, len -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
        compress(word);
    }
    for (; len > 0; --len) {
        tail_ |= std::uint64_t{*p++} << (8 * ntail_);
        ++ntail_;
    }
}

void SipHasher13::write_u16(std::uint16_t v) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    write(bytes, 2);
}

std::uint64_t SipHasher13::finish() const {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    const std::uint64_t b = (std::uint64_t{length_ & 0xff} << 56) | tail_;
    v3 ^= b;
    round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

const ProcessKeys& process_keys() {
    static const ProcessKeys keys = [] {
        ProcessKeys k{};
        std::uint8_t bytes[16];
        std::size_t got = 0;
        while (got < sizeof bytes) {
            ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) std::abort();  // no system randomness: nothing sound to fall back to
            got += static_cast<std::size_t>(n);
        }
        std::memcpy(&k.k0, bytes, 8);
        std::memcpy(&k.k1, bytes + 8, 8);
        return k;
    }();
    return keys;
}

}  // namespace corvana_binary::detail
