#include "corvana_http_client/http_error.hpp"

namespace corvana_http_client {

std::string HttpError::to_string() const {
    std::string text = message;
    for (const auto& cause : causes) {
        text += ": ";
        text += cause;
    }
    return text;
}

}  // namespace corvana_http_client
