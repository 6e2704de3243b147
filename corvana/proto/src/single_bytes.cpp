#include "corvana_proto/decode_context.hpp"

namespace corvana_proto {

DecodeStatus merge_single_bytes_record(
    std::optional<std::vector<std::uint8_t>>& data_1, InputCursor& in,
    std::uint32_t recursion_budget) {
    const DecodeContext ctx{.recursion_budget = recursion_budget};
    return merge_nested(in, ctx, [&data_1](Tag tag, InputCursor& body,
                                           const DecodeContext& inner)
                                     -> DecodeStatus {
        if (tag.field_number != 1)
            return wire::skip_field(tag.wire_type, tag.field_number, body, inner.recursion_budget);
        if (tag.wire_type != WireType::LengthDelimited)
            return std::unexpected(
                DecodeError::wire_type_mismatch(1, WireType::LengthDelimited, tag.wire_type));
        auto value = wire::read_bytes_view(body);
        if (!value) return std::unexpected(value.error());
        wire::store(data_1, *value);
        return {};
    });
}

}  // namespace corvana_proto
