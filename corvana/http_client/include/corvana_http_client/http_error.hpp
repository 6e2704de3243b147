#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace corvana_http_client {

// The client's one error value: a message and the chain of causes below it, outermost first.
struct HttpError {
    enum class Kind : std::uint8_t {
        UnsupportedMethod,  // a method this client does not serve for the operation
        InvalidRequest,     // a header that cannot be sent as given
        Transport,          // connect, TLS, redirect or protocol failure of the HTTP client
        BodyTooLarge,       // a successful answer's body above the client's limit
        BodySource,         // the caller's body reader failed during an upload
        Join,               // the blocking job failed or was cancelled
    };

    Kind kind = Kind::Transport;
    std::string message;
    std::vector<std::string> causes;

    // The message, then each cause after ": ".
    std::string to_string() const;
    friend bool operator==(const HttpError&, const HttpError&) = default;
};

}  // namespace corvana_http_client

template <>
struct fmt::formatter<corvana_http_client::HttpError> : fmt::formatter<std::string_view> {
    auto format(const corvana_http_client::HttpError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
