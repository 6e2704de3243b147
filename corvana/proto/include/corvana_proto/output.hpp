#pragma once

// Writing the wire format into a growable buffer, and the sizes the size pass adds up.

#include <bit>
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

// From the bit count, without a loop: 1 byte for 0, then one per started 7 bits.
constexpr std::uint32_t varint_size(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::bit_width(value | 1) + 6) / 7;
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
    if (value < 0x80) {
        out.push_back(static_cast<std::uint8_t>(value));
        return;
    }
    std::uint8_t bytes[10];
    std::size_t n = 0;
    while (value >= 0x80) {
        bytes[n++] = static_cast<std::uint8_t>(value | 0x80);
        value >>= 7;
    }
    bytes[n++] = static_cast<std::uint8_t>(value);
    out.insert(out.end(), bytes, bytes + n);
}
inline void write_tag(std::vector<std::uint8_t>& out, std::uint32_t field_number,
                      WireType wire_type) {
    write_varint(out, make_tag(field_number, wire_type));
}

void write_fixed32(std::vector<std::uint8_t>& out, std::uint32_t value);
void write_fixed64(std::vector<std::uint8_t>& out, std::uint64_t value);
void write_float(std::vector<std::uint8_t>& out, float value);
void write_double(std::vector<std::uint8_t>& out, double value);

// A length prefix and the bytes, as held; text was checked by the size pass.
inline void write_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    write_varint(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}
inline void write_text(std::vector<std::uint8_t>& out, std::string_view text) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    write_bytes(out, std::span(data, text.size()));
}

}  // namespace corvana_proto::wire
