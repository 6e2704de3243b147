#pragma once

#include <string_view>

namespace halvo {

// Start-up logs under the program's own name.
inline constexpr std::string_view log_target = "halvo";

}  // namespace halvo
