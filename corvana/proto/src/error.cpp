#include "corvana_proto/error.hpp"

#include <utility>

#include "corvana_proto/decode_context.hpp"

namespace corvana_proto {

namespace {

struct Text {
    std::string operator()(const DecodeError::UnexpectedEof&) const {
        return "unexpected end of buffer";
    }
    std::string operator()(const DecodeError::VarintTooLong&) const {
        return "varint exceeded maximum length of 10 bytes";
    }
    std::string operator()(const DecodeError::InvalidWireType& e) const {
        return fmt::format("invalid wire type: {}", e.wire_type);
    }
    std::string operator()(const DecodeError::InvalidFieldNumber&) const {
        return "invalid field number";
    }
    std::string operator()(const DecodeError::MessageTooLarge&) const {
        return "message length exceeds the size limit (2 GiB protobuf maximum, or a configured "
               "DecodeOptions limit)";
    }
    std::string operator()(const DecodeError::WireTypeMismatch& e) const {
        return fmt::format("wire type mismatch on field {}: expected {}, got {}", e.field_number,
                           e.expected, e.actual);
    }
    std::string operator()(const DecodeError::InvalidUtf8&) const {
        return "invalid UTF-8 in string field";
    }
    std::string operator()(const DecodeError::RecursionLimitExceeded&) const {
        return "recursion limit exceeded";
    }
    std::string operator()(const DecodeError::InvalidEndGroup& e) const {
        return fmt::format("invalid end-group tag: field number {}", e.field_number);
    }
    std::string operator()(const DecodeError::ElementMemoryLimitExceeded&) const {
        return "element memory limit exceeded";
    }
    std::string operator()(const DecodeError::UnknownFieldLimitExceeded&) const {
        return "unknown field limit exceeded";
    }
};

}  // namespace

std::string DecodeError::to_string() const {
    return std::visit(Text{}, kind);
}

// Low byte: the kind's index plus one; bits 8-15 and 16-23: the two wire types of a mismatch;
// the high half: the field number or wire type the kind carries.
std::uint64_t DecodeStatus::pack(const DecodeError& error) {
    std::uint64_t bits = error.kind.index() + 1;
    if (const auto* e = error.get<DecodeError::WireTypeMismatch>())
        bits |= std::uint64_t{e->expected} << 8 | std::uint64_t{e->actual} << 16 |
                std::uint64_t{e->field_number} << 32;
    else if (const auto* e = error.get<DecodeError::InvalidWireType>())
        bits |= std::uint64_t{e->wire_type} << 32;
    else if (const auto* e = error.get<DecodeError::InvalidEndGroup>())
        bits |= std::uint64_t{e->field_number} << 32;
    return bits;
}

namespace {

template <std::size_t... I>
DecodeError::Kind kind_at(std::size_t index, std::index_sequence<I...>) {
    DecodeError::Kind kind;
    (void)((index == I ? (kind.emplace<I>(), true) : false) || ...);
    return kind;
}

}  // namespace

DecodeError DecodeStatus::error() const {
    const auto high = static_cast<std::uint32_t>(bits_ >> 32);
    DecodeError::Kind kind = kind_at((bits_ & 0xFF) - 1,
                                     std::make_index_sequence<std::variant_size_v<DecodeError::Kind>>{});
    if (auto* e = std::get_if<DecodeError::WireTypeMismatch>(&kind))
        *e = {high, static_cast<std::uint8_t>(bits_ >> 8), static_cast<std::uint8_t>(bits_ >> 16)};
    else if (auto* e = std::get_if<DecodeError::InvalidWireType>(&kind))
        e->wire_type = high;
    else if (auto* e = std::get_if<DecodeError::InvalidEndGroup>(&kind))
        e->field_number = high;
    return std::visit([](const auto& k) { return DecodeError(k); }, kind);
}

std::string EncodeError::to_string() const {
    if (kind == Kind::InvalidUtf8) return "a text field to encode is not valid UTF-8";
    if (kind == Kind::TooDeep)
        return fmt::format("a record to encode nests deeper than the {} levels a decoder accepts",
                           recursion_limit);
    return fmt::format("encoded size of {} bytes exceeds the 2 GiB protobuf limit", size);
}

}  // namespace corvana_proto
