#pragma once

// Carries the sizes of nested records from the size pass to the write pass of one encode.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "corvana_proto/error.hpp"

namespace corvana_proto {

// Slots are numbered in the order the size pass reserves them (pre-order: a record's slot
// before those of the records inside it); the write pass takes them back in the same order.
// The first 16 need no allocation.
class SizeCache {
public:
    static constexpr std::uint32_t inline_slots = 16;

    // Size pass: a new slot holding 0, returned by index.
    std::uint32_t reserve();
    void set(std::uint32_t slot, std::uint32_t size);

    // Write pass: the next slot's size. Taking more slots than were reserved means the two
    // passes walked the records differently: a defect, and fatal.
    std::uint32_t next();

    std::uint32_t reserved() const { return reserved_; }
    std::uint32_t consumed() const { return cursor_; }
    // Storage allocated outside the inline slots, in slots.
    std::size_t spill_capacity() const { return spill_.capacity(); }

private:
    std::uint32_t& slot(std::uint32_t index);

    std::array<std::uint32_t, inline_slots> inline_{};
    std::vector<std::uint32_t> spill_;
    std::uint32_t reserved_ = 0;
    std::uint32_t cursor_ = 0;
};

// The check of a top-level encode between its two passes: a record of 2^31 bytes or more cannot
// be encoded, and the caller gets that back as an error.
inline std::expected<void, EncodeError> check_encoded_size(std::uint32_t size) {
    if (size > max_message_length) return std::unexpected(EncodeError{size});
    return {};
}

}  // namespace corvana_proto
