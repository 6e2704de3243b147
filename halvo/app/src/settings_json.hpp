#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "halvo_app/settings.hpp"

namespace halvo::detail {

// The record of a settings text, as read: no repair of older files yet.
std::expected<Settings, std::string> read_settings(std::string_view text);

// A 32-bit float in the shortest form that reads back to it, with ".0" on whole numbers and an
// exponent only for very large or very small magnitudes ("340.0", "0.1", "1e20").
std::string format_f32(float value);

}  // namespace halvo::detail
