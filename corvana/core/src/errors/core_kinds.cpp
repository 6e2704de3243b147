#include "corvana_core/errors/core_kinds.hpp"

#include "corvana_runtime/debug_text.hpp"

namespace corvana_core {

std::string RequestServerError::to_string() const {
    return fmt::format("server error: code={}, text='{}'", code, text);
}

std::string RequestServerError::debug_string() const {
    return fmt::format("RequestServerError {{ code: {}, text: {} }}", code, corvana_runtime::debug_quoted(text));
}

std::string SharedSendFailure::debug_string() const { return fmt::format("SharedSendFailure({})", failure.debug_string()); }

}  // namespace corvana_core
