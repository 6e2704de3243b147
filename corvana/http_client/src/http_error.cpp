#include "corvana_http_client/http_error.hpp"

#include "corvana_runtime/error.hpp"

namespace corvana_http_client {

std::string HttpError::to_string() const {
    return corvana_runtime::Error{message, causes}.to_string();
}

}  // namespace corvana_http_client
