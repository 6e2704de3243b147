#pragma once

// Carries the sizes of nested records from the size pass to the write pass of one encode.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "corvana_proto/decode_context.hpp"
#include "corvana_proto/error.hpp"
#include "corvana_proto/output.hpp"
#include "corvana_runtime/utf8.hpp"

namespace corvana_proto {

// Slots are numbered in the order the size pass reserves them (pre-order: a record's slot
// before those of the records inside it); the write pass takes them back in the same order.
// The first 16 need no allocation.
class SizeCache {
public:
    static constexpr std::uint32_t inline_slots = 16;

    // Size pass: a new slot holding 0, returned by index.
    std::uint32_t reserve() {
        if (reserved_ >= inline_slots) return reserve_spilled();
        inline_[reserved_] = 0;
        return reserved_++;
    }
    void set(std::uint32_t slot, std::uint32_t size) {
        if (slot < reserved_ && slot < inline_slots)
            inline_[slot] = size;
        else
            set_spilled(slot, size);
    }

    // Write pass: the next slot's size. Taking more slots than were reserved means the two
    // passes walked the records differently: a defect, and fatal.
    std::uint32_t next() {
        if (cursor_ < reserved_ && cursor_ < inline_slots) return inline_[cursor_++];
        return next_spilled();
    }

    // After the write pass of a whole record: it wrote the bytes the size pass counted and took
    // every slot; anything else is the same defect, and fatal.
    void check_written(std::size_t written, std::uint32_t counted) const;

    // Size pass: a text field held bytes that are not UTF-8; the encode is refused.
    void note_invalid_text() { invalid_text_ = true; }
    bool invalid_text() const { return invalid_text_; }

    // Size pass, around each nested record. A record nested deeper than any decoder accepts
    // (a chain of quoted messages built locally, say) is not sized further and the encode is
    // refused, so nothing is sent that could not be read back.
    bool enter_nested() {
        if (++depth_ > recursion_limit) too_deep_ = true;
        return !too_deep_;
    }
    void leave_nested() { --depth_; }
    bool too_deep() const { return too_deep_; }

    std::uint32_t reserved() const { return reserved_; }
    std::uint32_t consumed() const { return cursor_; }
    // Storage allocated outside the inline slots, in slots.
    std::size_t spill_capacity() const { return spill_.capacity(); }

private:
    std::uint32_t reserve_spilled();
    void set_spilled(std::uint32_t slot, std::uint32_t size);
    std::uint32_t next_spilled();
    std::uint32_t& slot(std::uint32_t index);

    std::array<std::uint32_t, inline_slots> inline_{};
    std::vector<std::uint32_t> spill_;
    std::uint32_t reserved_ = 0;
    std::uint32_t cursor_ = 0;
    std::uint32_t depth_ = 0;
    bool invalid_text_ = false;
    bool too_deep_ = false;
};

// The check of a top-level encode between its two passes: a record of 2^31 bytes or more, one
// holding a text that is not UTF-8 or one nested too deep cannot be encoded, and the caller gets
// that back.
inline std::expected<void, EncodeError> check_encode(std::uint32_t size, const SizeCache& cache) {
    if (cache.too_deep()) return std::unexpected(EncodeError::too_deep());
    if (cache.invalid_text()) return std::unexpected(EncodeError::invalid_utf8());
    if (size > max_message_length) return std::unexpected(EncodeError::too_large(size));
    return {};
}

namespace wire {

// The bytes of a text value with its length prefix; a text that is not UTF-8 is noted in `cache`,
// which makes the encode fail.
[[gnu::always_inline]] inline std::uint64_t checked_text_size(std::string_view text,
                                                             SizeCache& cache) {
    if (!corvana_runtime::is_valid_utf8(text)) cache.note_invalid_text();
    return delimited_size(text.size());
}

}  // namespace wire

}  // namespace corvana_proto
