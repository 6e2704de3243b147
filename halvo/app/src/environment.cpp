#include "environment.hpp"

#include <cstdlib>

namespace halvo::detail {

std::optional<std::string> process_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace halvo::detail
