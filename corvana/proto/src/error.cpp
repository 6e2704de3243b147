#include "corvana_proto/error.hpp"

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

std::string EncodeError::to_string() const {
    if (kind == Kind::InvalidUtf8) return "a text field to encode is not valid UTF-8";
    if (kind == Kind::TooDeep)
        return fmt::format("a record to encode nests deeper than the {} levels a decoder accepts",
                           recursion_limit);
    return fmt::format("encoded size of {} bytes exceeds the 2 GiB protobuf limit", size);
}

}  // namespace corvana_proto
