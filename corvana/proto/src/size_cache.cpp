#include "corvana_proto/size_cache.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "corvana_runtime/fatal.hpp"

namespace corvana_proto {

std::uint32_t SizeCache::reserve_spilled() {
    // Doubling from four keeps the spill small for records just past the inline slots.
    if (spill_.size() == spill_.capacity())
        spill_.reserve(std::max<std::size_t>(4, 2 * spill_.capacity()));
    spill_.push_back(0);
    return reserved_++;
}

void SizeCache::set_spilled(std::uint32_t slot_index, std::uint32_t size) {
    if (slot_index >= reserved_)
        corvana_runtime::fatal(fmt::format("SizeCache slot {} set but compute_size reserved only {} slots",
                                  slot_index, reserved_));
    slot(slot_index) = size;
}

std::uint32_t SizeCache::next_spilled() {
    if (cursor_ >= reserved_)
        corvana_runtime::fatal(
            fmt::format("SizeCache cursor overrun: write_to consumed {} slots but "
                        "compute_size produced {} (traversal-order mismatch)",
                        std::uint64_t{cursor_} + 1, reserved_));
    return slot(cursor_++);
}

void SizeCache::check_written(std::size_t written, std::uint32_t counted) const {
    if (written != counted || cursor_ != reserved_)
        corvana_runtime::fatal(fmt::format(
            "write_to wrote {} bytes and consumed {} slots but compute_size counted {} bytes "
            "and produced {} slots (traversal-order mismatch)",
            written, cursor_, counted, reserved_));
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
