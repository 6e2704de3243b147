#pragma once

// The vocabulary of the protobuf wire format shared by the readers, the writers and the records.

#include <cstdint>

namespace corvana_proto {

enum class WireType : std::uint8_t {
    Varint = 0,
    Fixed64 = 1,
    LengthDelimited = 2,
    StartGroup = 3,
    EndGroup = 4,
    Fixed32 = 5,
};

// A field key as read from the input: always a valid number and one of the six wire types.
struct Tag {
    std::uint32_t field_number = 0;
    WireType wire_type = WireType::Varint;

    friend bool operator==(const Tag&, const Tag&) = default;
};

inline constexpr std::uint32_t max_field_number = (std::uint32_t{1} << 29) - 1;
// The longest length prefix accepted, and the largest record an encode may produce.
inline constexpr std::uint32_t max_message_length = (std::uint32_t{1} << 31) - 1;

constexpr std::uint32_t make_tag(std::uint32_t field_number, WireType wire_type) {
    return (field_number << 3) | static_cast<std::uint32_t>(wire_type);
}

constexpr std::uint32_t zigzag_encode(std::int32_t value) {
    return (static_cast<std::uint32_t>(value) << 1) ^ static_cast<std::uint32_t>(value >> 31);
}
constexpr std::uint64_t zigzag_encode(std::int64_t value) {
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}
constexpr std::int32_t zigzag_decode(std::uint32_t value) {
    return static_cast<std::int32_t>((value >> 1) ^ (~(value & 1) + 1));
}
constexpr std::int64_t zigzag_decode(std::uint64_t value) {
    return static_cast<std::int64_t>((value >> 1) ^ (~(value & 1) + 1));
}

}  // namespace corvana_proto
