#pragma once

#include "corvana_runtime/error.hpp"

namespace corvana_transport {

using Error = corvana_runtime::Error;

}  // namespace corvana_transport
