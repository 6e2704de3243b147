#pragma once

#include <string>

#include "corvana_runtime/error.hpp"

namespace corvana_transport {

using Error = corvana_runtime::Error;

// A frame could not be written: "WebSocket send error: {websocket error}".
inline Error send_error(std::string websocket_error) {
    return Error::with_cause("WebSocket send error", std::move(websocket_error));
}

}  // namespace corvana_transport
