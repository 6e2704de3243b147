#pragma once

#include <string_view>

namespace zorvane_instance {

inline constexpr std::string_view log_target = "zorvane_instance";

}  // namespace zorvane_instance
