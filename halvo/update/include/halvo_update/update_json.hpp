#pragma once

// The JSON text of the pending-update record.

#include <expected>
#include <string>
#include <string_view>

#include "halvo_update/pending.hpp"

namespace halvo::update_json {

// The record in the indented form: one member per line, two spaces deep, keys in field order,
// no line break after the closing brace.
std::string write_pending(const update::Pending& pending);

// Reads the object form (unknown keys skipped, a repeated key refused, "attempted_at" optional)
// or the array form of eight elements. Only white space may follow. The error is a sentence.
std::expected<update::Pending, std::string> read_pending(std::string_view text);

}  // namespace halvo::update_json
