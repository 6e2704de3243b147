#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace corvana_proto::test_support {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes repeat(std::uint8_t byte, std::size_t count) {
    return Bytes(count, byte);
}

// The ten-byte varint of -1: a negative int32 or int64 is written sign-extended to 64 bits.
inline const Bytes minus_one{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};

// A length-delimited field with a one-byte tag: the tag, the body's length and the body.
inline Bytes tagged(std::uint8_t tag, const Bytes& body) {
    Bytes out{tag};
    for (std::size_t n = body.size(); ; n >>= 7) {
        if (n < 0x80) {
            out.push_back(static_cast<std::uint8_t>(n));
            break;
        }
        out.push_back(static_cast<std::uint8_t>(n | 0x80));
    }
    return out + body;
}

}  // namespace corvana_proto::test_support
