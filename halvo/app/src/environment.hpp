#pragma once

// What the folders and the language are resolved from, so tests can give their own.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvo::detail {

// The value of an environment variable, or none when it is not set.
using Variable = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment.
std::optional<std::string> process_variable(std::string_view name);

}  // namespace halvo::detail
