#pragma once

#include <string_view>

#include "corvana_runtime/log.hpp"

namespace corvana_transport {

namespace log = corvana_runtime::log;

// Every record of this library is written under this target.
inline constexpr std::string_view log_target = "corvana_transport";

}  // namespace corvana_transport
