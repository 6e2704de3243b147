#pragma once

#include <string_view>

namespace halvo {

// The program's application name and version, as the command line, the log and the update
// check give them.
inline constexpr std::string_view app_name = "halvo";
inline constexpr std::string_view app_version = "1.5.0";

}  // namespace halvo
