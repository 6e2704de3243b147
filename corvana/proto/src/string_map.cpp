#include "corvana_proto/string_map.hpp"

#include <utility>

namespace corvana_proto::wire {

DecodeStatus read_string_map_entry(InputCursor& in, const DecodeContext& ctx, StringMap& map) {
    std::string key;
    std::string value;
    const DecodeStatus read = merge_nested(
        in, ctx, [&](Tag tag, InputCursor& body, const DecodeContext& inner) -> DecodeStatus {
            if (tag.field_number != 1 && tag.field_number != 2)
                return skip_field(tag.wire_type, tag.field_number, body, inner.recursion_budget);
            if (tag.wire_type != WireType::LengthDelimited)
                return std::unexpected(DecodeError::wire_type_mismatch(
                    tag.field_number, WireType::LengthDelimited, tag.wire_type));
            auto text = read_text_view(body);
            if (!text) return std::unexpected(text.error());
            (tag.field_number == 1 ? key : value).assign(*text);
            return {};
        });
    if (!read) return read;
    if (auto charged = ctx.charge(2 * sizeof(std::string) + key.size() + value.size()); !charged)
        return charged;
    map.insert_or_assign(std::move(key), std::move(value));
    return {};
}

}  // namespace corvana_proto::wire
