#include "halvo/transport/errors.hpp"

#include <string>

#include "corvana_runtime/log.hpp"

namespace halvo::transport {

namespace {

corvana_runtime::Error logged(std::string text) {
    corvana_runtime::log::warn("halvo::transport", "{}", text);
    return {std::move(text), {}};
}

}  // namespace

corvana_runtime::Error log_event(std::string_view endpoint, std::string_view websocket_error) {
    return logged(fmt::format("TLS {} failed: {}", endpoint, websocket_error));
}

corvana_runtime::Error log_event_b(std::string_view endpoint, std::string_view websocket_error) {
    return logged(fmt::format("WebSocket connect {} failed: {}", endpoint, websocket_error));
}

}  // namespace halvo::transport
