#pragma once

// Writing the wire format into a growable buffer, and the sizes the size pass adds up.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "corvana_proto/wire.hpp"

namespace corvana_proto::wire {

// Sizes are added in 64 bits and handed out as unsigned 32-bit numbers that saturate at
// 2^32 - 1: a record too large to encode stays too large instead of wrapping round.
constexpr std::uint32_t saturate(std::uint64_t size) {
    return size > std::numeric_limits<std::uint32_t>::max()
               ? std::numeric_limits<std::uint32_t>::max()
               : static_cast<std::uint32_t>(size);
}

// From the bit count b, without a loop or a division: ceil(b / 7), 1 for 0, as (9b + 64) / 64.
constexpr std::uint32_t varint_size(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::bit_width(value | 1) * 9 + 64) / 64;
}
constexpr std::uint32_t tag_size(std::uint32_t field_number) {
    return varint_size(make_tag(field_number, WireType::Varint));
}
// A length prefix and the bytes it covers, for a record's size pass, which saturates only its
// total.
constexpr std::uint64_t delimited_size(std::uint64_t length) {
    return varint_size(length) + length;
}

// Raw writers: `p` has room for what they write; each returns the position after it. The write
// pass of every record runs on them, into room its entry point made from the size pass.
inline std::uint8_t* put_varint(std::uint8_t* p, std::uint64_t value) {
    while (value >= 0x80) {
        *p++ = static_cast<std::uint8_t>(value | 0x80);
        value >>= 7;
    }
    *p++ = static_cast<std::uint8_t>(value);
    return p;
}
inline std::uint8_t* put_tag(std::uint8_t* p, std::uint32_t field_number, WireType wire_type) {
    return put_varint(p, make_tag(field_number, wire_type));
}
template <class T>
std::uint8_t* put_little_endian(std::uint8_t* p, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return p + sizeof(T);
}
inline std::uint8_t* put_fixed32(std::uint8_t* p, std::uint32_t value) {
    return put_little_endian(p, value);
}
inline std::uint8_t* put_fixed64(std::uint8_t* p, std::uint64_t value) {
    return put_little_endian(p, value);
}
inline std::uint8_t* put_float(std::uint8_t* p, float value) {
    return put_little_endian(p, std::bit_cast<std::uint32_t>(value));
}
inline std::uint8_t* put_double(std::uint8_t* p, double value) {
    return put_little_endian(p, std::bit_cast<std::uint64_t>(value));
}
// A length prefix and the bytes, as held; text was checked by the size pass.
inline std::uint8_t* put_bytes(std::uint8_t* p, std::span<const std::uint8_t> bytes) {
    p = put_varint(p, bytes.size());
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    return p + bytes.size();
}
inline std::uint8_t* put_text(std::uint8_t* p, std::string_view text) {
    return put_bytes(p, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// `n` new bytes at the end of `out`, to be written.
inline std::uint8_t* grow(std::vector<std::uint8_t>& out, std::size_t n) {
    const std::size_t at = out.size();
    out.resize(at + n);
    return out.data() + at;
}

// The same, appended to a vector.
inline void write_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    put_varint(grow(out, varint_size(value)), value);
}
inline void write_tag(std::vector<std::uint8_t>& out, std::uint32_t field_number,
                      WireType wire_type) {
    write_varint(out, make_tag(field_number, wire_type));
}
inline void write_fixed32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put_fixed32(grow(out, 4), value);
}
inline void write_fixed64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    put_fixed64(grow(out, 8), value);
}
inline void write_float(std::vector<std::uint8_t>& out, float value) {
    put_float(grow(out, 4), value);
}
inline void write_double(std::vector<std::uint8_t>& out, double value) {
    put_double(grow(out, 8), value);
}
inline void write_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    put_bytes(grow(out, varint_size(bytes.size()) + bytes.size()), bytes);
}
inline void write_text(std::vector<std::uint8_t>& out, std::string_view text) {
    put_text(grow(out, varint_size(text.size()) + text.size()), text);
}

}  // namespace corvana_proto::wire
