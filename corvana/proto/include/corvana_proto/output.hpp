#pragma once

// Writing the wire format into a growable buffer, and the sizes the size pass adds up.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "corvana_proto/wire.hpp"

namespace corvana_proto::wire {

// Sizes are unsigned 32-bit and saturate at 2^32 - 1: a record too large to encode stays too
// large instead of wrapping round to a small size.
constexpr std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint32_t>::max() : sum;
}
constexpr std::uint32_t saturate(std::uint64_t size) {
    return size > std::numeric_limits<std::uint32_t>::max()
               ? std::numeric_limits<std::uint32_t>::max()
               : static_cast<std::uint32_t>(size);
}

constexpr std::uint32_t varint_size(std::uint64_t value) {
    std::uint32_t size = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++size;
    }
    return size;
}
constexpr std::uint32_t tag_size(std::uint32_t field_number) {
    return varint_size(make_tag(field_number, WireType::Varint));
}
// A length prefix and the bytes it covers.
constexpr std::uint32_t length_delimited_size(std::uint64_t length) {
    return saturating_add(varint_size(length), saturate(length));
}
// A whole field: its tag and its value's bytes.
constexpr std::uint32_t field_size(std::uint32_t field_number, std::uint32_t value_size) {
    return saturating_add(tag_size(field_number), value_size);
}

inline void write_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}
inline void write_tag(std::vector<std::uint8_t>& out, std::uint32_t field_number,
                      WireType wire_type) {
    write_varint(out, make_tag(field_number, wire_type));
}

void write_fixed32(std::vector<std::uint8_t>& out, std::uint32_t value);
void write_fixed64(std::vector<std::uint8_t>& out, std::uint64_t value);
void write_float(std::vector<std::uint8_t>& out, float value);
void write_double(std::vector<std::uint8_t>& out, double value);

// A length prefix and the bytes, as held: text is not checked on the way out.
void write_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes);
void write_text(std::vector<std::uint8_t>& out, std::string_view text);

}  // namespace corvana_proto::wire
