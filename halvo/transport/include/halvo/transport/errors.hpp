#pragma once

#include <string_view>

#include "corvana_runtime/error.hpp"

namespace halvo::transport {

// TLS set-up towards `endpoint` failed; logged as a warning and returned.
corvana_runtime::Error log_event(std::string_view endpoint, std::string_view websocket_error);
// Connecting the websocket to `endpoint` failed; logged as a warning and returned.
corvana_runtime::Error log_event_b(std::string_view endpoint, std::string_view websocket_error);

}  // namespace halvo::transport
