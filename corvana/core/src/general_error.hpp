#pragma once

#include <string>
#include <utility>

#include "corvana_runtime/error.hpp"

namespace corvana_core {

// The general error value of a failure told by its message alone. Every reader here fails
// through this one place.
inline corvana_runtime::Error general_error(std::string message) {
    return corvana_runtime::Error{std::move(message), {}};
}

}  // namespace corvana_core
