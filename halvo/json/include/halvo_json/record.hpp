#pragma once

// Reading a record's JSON text the way every record file is read: at most 127 nested levels,
// only white space after the value, and a field of the record given twice refused. Inside
// values a repeated key keeps the later value.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace halvo::json {

using Json = nlohmann::ordered_json;

// Maps a key of the record's top-level object to the field it fills, or none for a key the
// record skips.
using FieldOf = std::function<std::optional<std::string_view>(std::string_view key)>;

// The error names the place and the reason, never the text it found there.
std::expected<Json, std::string> parse_record(std::string_view text, const FieldOf& field_of);

}  // namespace halvo::json
