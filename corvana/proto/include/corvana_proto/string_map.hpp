#pragma once

// Map fields of text keys and text values. Each entry travels as a nested record: the key as
// field 1 and the value as field 2, both always written. Entries take no size-cache slots: an
// entry's length is computed again while writing.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "corvana_proto/decode_context.hpp"
#include "corvana_proto/error.hpp"
#include "corvana_proto/input.hpp"
#include "corvana_proto/output.hpp"
#include "corvana_proto/size_cache.hpp"

namespace corvana_proto {

// Kept ordered so that one map always encodes to the same bytes.
using StringMap = std::map<std::string, std::string, std::less<>>;

namespace wire {

// The body of one entry: both fields with their one-byte tags.
inline std::uint64_t string_map_entry_size(std::string_view key, std::string_view value) {
    return 2 + delimited_size(key.size()) + delimited_size(value.size());
}

// The whole field: one tagged entry per key; texts that are not UTF-8 are noted in `cache`.
inline std::uint64_t string_map_size(std::uint32_t tag_size, const StringMap& map,
                                     SizeCache& cache) {
    std::uint64_t size = 0;
    for (const auto& [key, value] : map) {
        if (!corvana_runtime::is_valid_utf8(key) || !corvana_runtime::is_valid_utf8(value))
            cache.note_invalid_text();
        size += tag_size + delimited_size(string_map_entry_size(key, value));
    }
    return size;
}

inline std::uint8_t* put_string_map(std::uint8_t* out, std::uint32_t field_number,
                                    const StringMap& map) {
    for (const auto& [key, value] : map) {
        out = put_tag(out, field_number, WireType::LengthDelimited);
        out = put_varint(out, string_map_entry_size(key, value));
        out = put_tag(out, 1, WireType::LengthDelimited);
        out = put_text(out, key);
        out = put_tag(out, 2, WireType::LengthDelimited);
        out = put_text(out, value);
    }
    return out;
}

// One entry: a missing key or value reads as empty, a key already present gets the new value.
DecodeStatus read_string_map_entry(InputCursor& in, const DecodeContext& ctx, StringMap& map);

}  // namespace wire
}  // namespace corvana_proto
