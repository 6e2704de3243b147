#include "corvana_proto/size_cache.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "corvana_runtime/fatal.hpp"

namespace corvana_proto {

std::uint32_t SizeCache::reserve() {
    const std::uint32_t index = reserved_;
    if (index >= inline_slots) {
        // Doubling from four keeps the spill small for records just past the inline slots.
        if (spill_.size() == spill_.capacity())
            spill_.reserve(std::max<std::size_t>(4, 2 * spill_.capacity()));
        spill_.push_back(0);
    } else {
        inline_[index] = 0;
    }
    ++reserved_;
    return index;
}

void SizeCache::set(std::uint32_t slot_index, std::uint32_t size) {
    if (slot_index >= reserved_)
        corvana_runtime::fatal(fmt::format("SizeCache slot {} set but compute_size reserved only {} slots",
                                  slot_index, reserved_));
    slot(slot_index) = size;
}

std::uint32_t SizeCache::next() {
    if (cursor_ >= reserved_)
        corvana_runtime::fatal(
            fmt::format("SizeCache cursor overrun: write_to consumed {} slots but "
                        "compute_size produced {} (traversal-order mismatch)",
                        std::uint64_t{cursor_} + 1, reserved_));
    return slot(cursor_++);
}

std::uint32_t& SizeCache::slot(std::uint32_t index) {
    if (index < inline_slots) return inline_[index];
    if (index - inline_slots >= spill_.size())
        corvana_runtime::fatal(
            fmt::format("SizeCache internal invariant broken: slot {} is within len {} "
                        "but the spill holds {} slots",
                        index, reserved_, spill_.size()));
    return spill_[index - inline_slots];
}

}  // namespace corvana_proto
