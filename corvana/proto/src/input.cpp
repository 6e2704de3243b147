#include "corvana_proto/input.hpp"

#include <bit>
#include <cstring>
#include <limits>

#include "corvana_runtime/utf8.hpp"

namespace corvana_proto::wire {

namespace {

constexpr std::size_t max_varint_length = 10;

template <class T>
std::expected<T, DecodeError> read_little_endian(InputCursor& in) {
    if (in.remaining() < sizeof(T)) return std::unexpected(DecodeError::UnexpectedEof{});
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<T>(in.position()[i]) << (8 * i);
    in.advance(sizeof(T));
    return value;
}

}  // namespace

std::expected<std::uint64_t, DecodeError> detail::read_varint_slow(InputCursor& in) {
    const std::uint8_t* bytes = in.position();
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < max_varint_length; ++i) {
        if (i == in.remaining()) return std::unexpected(DecodeError::UnexpectedEof{});
        const std::uint8_t byte = bytes[i];
        // The tenth byte holds bit 63 only; anything more, a continuation included, overflows.
        if (i == max_varint_length - 1 && byte > 1)
            return std::unexpected(DecodeError::VarintTooLong{});
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
        if (byte < 0x80) {
            in.advance(i + 1);
            return value;
        }
    }
    return std::unexpected(DecodeError::VarintTooLong{});
}

std::expected<Tag, DecodeError> detail::read_tag_slow(InputCursor& in) {
    InputCursor probe = in;
    auto raw = read_varint(probe);
    if (!raw) return std::unexpected(raw.error());
    if (*raw > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(DecodeError::InvalidFieldNumber{});
    const auto wire_type = static_cast<std::uint32_t>(*raw & 7);
    if (wire_type > 5) return std::unexpected(DecodeError::InvalidWireType{wire_type});
    const auto field_number = static_cast<std::uint32_t>(*raw >> 3);
    if (field_number == 0) return std::unexpected(DecodeError::InvalidFieldNumber{});
    in = probe;
    return Tag{field_number, static_cast<WireType>(wire_type)};
}

std::expected<std::uint32_t, DecodeError> read_fixed32(InputCursor& in) {
    return read_little_endian<std::uint32_t>(in);
}

std::expected<std::uint64_t, DecodeError> read_fixed64(InputCursor& in) {
    return read_little_endian<std::uint64_t>(in);
}

std::expected<float, DecodeError> read_float(InputCursor& in) {
    auto bits = read_fixed32(in);
    if (!bits) return std::unexpected(bits.error());
    return std::bit_cast<float>(*bits);
}

std::expected<double, DecodeError> read_double(InputCursor& in) {
    auto bits = read_fixed64(in);
    if (!bits) return std::unexpected(bits.error());
    return std::bit_cast<double>(*bits);
}

std::expected<std::size_t, DecodeError> detail::read_length_prefix_slow(InputCursor& in) {
    InputCursor probe = in;
    auto length = read_varint(probe);
    if (!length) return std::unexpected(length.error());
    if (*length > max_message_length) return std::unexpected(DecodeError::MessageTooLarge{});
    if (*length > probe.remaining()) return std::unexpected(DecodeError::UnexpectedEof{});
    in = probe;
    return static_cast<std::size_t>(*length);
}

std::expected<InputCursor, DecodeError> read_length_delimited(InputCursor& in) {
    auto length = read_length_prefix(in);
    if (!length) return std::unexpected(length.error());
    return in.split(*length);
}

std::expected<std::vector<std::uint8_t>, DecodeError> read_bytes(InputCursor& in) {
    auto bytes = read_bytes_view(in);
    if (!bytes) return std::unexpected(bytes.error());
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::expected<std::string, DecodeError> read_text(InputCursor& in) {
    auto text = read_text_view(in);
    if (!text) return std::unexpected(text.error());
    return std::string(*text);
}

namespace {

// Everything but groups.
std::expected<void, DecodeError> skip_value(WireType wire_type, InputCursor& in) {
    switch (wire_type) {
        case WireType::Varint: {
            auto value = read_varint(in);
            if (!value) return std::unexpected(value.error());
            return {};
        }
        case WireType::Fixed64:
        case WireType::Fixed32: {
            const std::size_t width = wire_type == WireType::Fixed64 ? 8 : 4;
            if (in.remaining() < width) return std::unexpected(DecodeError::UnexpectedEof{});
            in.advance(width);
            return {};
        }
        case WireType::LengthDelimited: {
            auto length = read_length_prefix(in);
            if (!length) return std::unexpected(length.error());
            in.advance(*length);
            return {};
        }
        case WireType::EndGroup:
            return std::unexpected(DecodeError::InvalidWireType{4});
        case WireType::StartGroup:
            break;
    }
    return std::unexpected(DecodeError::InvalidWireType{static_cast<std::uint32_t>(wire_type)});
}

// Groups nest without limit in the wire format, so the open ones are kept on a list of our own
// instead of the call stack; each level still takes one unit of depth.
std::expected<void, DecodeError> skip_group(std::uint32_t field_number, InputCursor& in,
                                            std::uint32_t depth) {
    if (depth == 0) return std::unexpected(DecodeError::RecursionLimitExceeded{});
    std::vector<std::uint32_t> open{field_number};
    while (!open.empty()) {
        auto tag = read_tag(in);
        if (!tag) return std::unexpected(tag.error());
        if (tag->wire_type == WireType::EndGroup) {
            if (tag->field_number != open.back())
                return std::unexpected(DecodeError::InvalidEndGroup{tag->field_number});
            open.pop_back();
        } else if (tag->wire_type == WireType::StartGroup) {
            if (open.size() == depth) return std::unexpected(DecodeError::RecursionLimitExceeded{});
            open.push_back(tag->field_number);
        } else if (auto skipped = skip_value(tag->wire_type, in); !skipped) {
            return skipped;
        }
    }
    return {};
}

}  // namespace

std::expected<void, DecodeError> skip_field(WireType wire_type, std::uint32_t field_number,
                                            InputCursor& in, std::uint32_t depth) {
    InputCursor probe = in;
    auto skipped = wire_type == WireType::StartGroup ? skip_group(field_number, probe, depth)
                                                     : skip_value(wire_type, probe);
    if (skipped) in = probe;
    return skipped;
}

}  // namespace corvana_proto::wire
