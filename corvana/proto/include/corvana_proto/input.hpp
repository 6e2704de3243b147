#pragma once

// Reading the wire format: a cursor over the unread input and the readers that advance it.
// A reader that fails leaves the cursor where it was.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_proto/error.hpp"
#include "corvana_proto/wire.hpp"
#include "corvana_runtime/utf8.hpp"

namespace corvana_proto {

// The unread part of a borrowed input. `offset()` counts from the start of the outermost
// input, also in a cursor split off for a nested record, so views can name their bytes.
class InputCursor {
public:
    InputCursor() = default;
    explicit InputCursor(std::span<const std::uint8_t> input) : rest_(input) {}

    std::size_t remaining() const { return rest_.size(); }
    bool empty() const { return rest_.empty(); }
    std::size_t offset() const { return offset_; }
    const std::uint8_t* position() const { return rest_.data(); }
    std::span<const std::uint8_t> unread() const { return rest_; }

    // Callers check `n <= remaining()` first; the readers below do.
    void advance(std::size_t n) {
        rest_ = rest_.subspan(n);
        offset_ += n;
    }
    // The next `n` bytes as a cursor of their own; this cursor moves past them.
    InputCursor split(std::size_t n) {
        InputCursor head(rest_.first(n));
        head.offset_ = offset_;
        advance(n);
        return head;
    }

private:
    std::span<const std::uint8_t> rest_;
    std::size_t offset_ = 0;
};

namespace wire {

namespace detail {
std::expected<std::uint64_t, DecodeError> read_varint_slow(InputCursor& in);
std::expected<Tag, DecodeError> read_tag_slow(InputCursor& in);
std::expected<std::size_t, DecodeError> read_length_prefix_slow(InputCursor& in);
}  // namespace detail

// At most ten bytes; a tenth byte above 1 would not fit 64 bits.
inline std::expected<std::uint64_t, DecodeError> read_varint(InputCursor& in) {
    const std::uint8_t* p = in.position();
    if (in.remaining() >= 1 && p[0] < 0x80) {
        in.advance(1);
        return p[0];
    }
    if (in.remaining() >= 2 && p[1] < 0x80) {
        in.advance(2);
        return (p[0] & 0x7Fu) | (std::uint64_t{p[1]} << 7);
    }
    return detail::read_varint_slow(in);
}

// A one- or two-byte tag (fields 1 to 2047) of a valid wire type: taken into `tag` at once.
// False leaves the cursor as it was, for `read_tag` to take the long way.
inline bool try_read_short_tag(InputCursor& in, Tag& tag) {
    const std::uint8_t* p = in.position();
    if (in.remaining() >= 1 && p[0] < 0x80 && (p[0] & 7) <= 5 && (p[0] >> 3) != 0) {
        in.advance(1);
        tag = Tag{static_cast<std::uint32_t>(p[0] >> 3), static_cast<WireType>(p[0] & 7)};
        return true;
    }
    // A second byte of 1 to 127 makes a field number of 16 or more; 0 (an overlong form) goes
    // the long way.
    if (in.remaining() >= 2 && p[0] >= 0x80 && p[1] - 1u < 0x7Fu && (p[0] & 7) <= 5) {
        const std::uint32_t raw = (p[0] & 0x7Fu) | (std::uint32_t{p[1]} << 7);
        in.advance(2);
        tag = Tag{raw >> 3, static_cast<WireType>(raw & 7)};
        return true;
    }
    return false;
}

// Any tag; the long way also reports the errors.
inline std::expected<Tag, DecodeError> read_tag(InputCursor& in) {
    Tag tag{};
    if (try_read_short_tag(in, tag)) return tag;
    return detail::read_tag_slow(in);
}

std::expected<std::uint32_t, DecodeError> read_fixed32(InputCursor& in);
std::expected<std::uint64_t, DecodeError> read_fixed64(InputCursor& in);
std::expected<float, DecodeError> read_float(InputCursor& in);
std::expected<double, DecodeError> read_double(InputCursor& in);

// A length prefix: 2^31 or more is refused before the input is looked at, then the length must
// fit what remains.
inline std::expected<std::size_t, DecodeError> read_length_prefix(InputCursor& in) {
    if (!in.empty()) {
        const std::uint8_t length = in.position()[0];
        if (length < 0x80 && length < in.remaining()) {
            in.advance(1);
            return length;
        }
    }
    return detail::read_length_prefix_slow(in);
}
// A length prefix and the bytes it covers, as a cursor of their own.
std::expected<InputCursor, DecodeError> read_length_delimited(InputCursor& in);

// Views into the input: valid only while the input is.
inline std::expected<std::span<const std::uint8_t>, DecodeError> read_bytes_view(InputCursor& in) {
    auto length = read_length_prefix(in);
    if (!length) return std::unexpected(length.error());
    const std::span<const std::uint8_t> bytes(in.position(), *length);
    in.advance(*length);
    return bytes;
}
inline std::expected<std::string_view, DecodeError> read_text_view(InputCursor& in) {
    InputCursor probe = in;
    auto body = read_bytes_view(probe);
    if (!body) return std::unexpected(body.error());
    const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    if (!corvana_runtime::is_valid_utf8(text)) return std::unexpected(DecodeError::InvalidUtf8{});
    in = probe;
    return text;
}

// Owned copies.
std::expected<std::vector<std::uint8_t>, DecodeError> read_bytes(InputCursor& in);
std::expected<std::string, DecodeError> read_text(InputCursor& in);

// A value read in place, copied into a record's member; the member's storage is reused.
inline void store(std::string& member, std::string_view value) {
    member.assign(value);
}
inline void store(std::optional<std::string>& member, std::string_view value) {
    if (member)
        member->assign(value);
    else
        member.emplace(value);
}
inline void store(std::vector<std::uint8_t>& member, std::span<const std::uint8_t> value) {
    member.assign(value.begin(), value.end());
}
inline void store(std::optional<std::vector<std::uint8_t>>& member,
                  std::span<const std::uint8_t> value) {
    if (member)
        member->assign(value.begin(), value.end());
    else
        member.emplace(value.begin(), value.end());
}

// Skips the value of a field nobody declared. A group takes one unit of `depth` per level and is
// refused at depth 0; an end-group tag where a field is expected is an invalid wire type.
std::expected<void, DecodeError> skip_field(WireType wire_type, std::uint32_t field_number,
                                            InputCursor& in, std::uint32_t depth);

}  // namespace wire
}  // namespace corvana_proto
