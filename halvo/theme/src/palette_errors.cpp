#include "halvo_theme/palette_errors.hpp"

#include <fmt/format.h>

#include "zorvane_log/panic.hpp"

namespace halvo::theme {

std::string unknown_field_error(std::string_view field) {
    return fmt::format("unknown field `{}`, expected `base` or `colors`", field);
}

}  // namespace halvo::theme

namespace halvo::cold {

void theme_preset_error(std::string_view file_name, std::string_view error) {
    zorvane_log::panic(fmt::format("the shared palette {} is invalid: {}", file_name, error));
}

}  // namespace halvo::cold
