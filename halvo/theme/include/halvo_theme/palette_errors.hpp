#pragma once

#include <string>
#include <string_view>

namespace halvo::theme {

// A palette file names a top-level key other than "base" and "colors"; the JSON reader adds
// where it stands.
std::string unknown_field_error(std::string_view field);

}  // namespace halvo::theme

namespace halvo::cold {

// A palette shipped inside the program does not parse: a fault of the build, never of the user.
[[noreturn]] void theme_preset_error(std::string_view file_name, std::string_view error);

}  // namespace halvo::cold
