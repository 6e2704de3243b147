#include "corvana_transport/error.hpp"

#include <utility>

namespace corvana_transport {

Error Error::with_cause(std::string message, std::string cause) {
    return Error{std::move(message), {std::move(cause)}};
}

std::string Error::to_string() const {
    std::string text = message;
    for (const auto& cause : causes) {
        text += ": ";
        text += cause;
    }
    return text;
}

}  // namespace corvana_transport
