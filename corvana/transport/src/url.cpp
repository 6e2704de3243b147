#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <fmt/format.h>

#include "websocket_stream.hpp"

namespace corvana_transport::websocket {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::expected<Endpoint, Error> parse_url(std::string_view url) {
    const auto failed = [](std::string error) {
        return std::unexpected(Error::with_cause("Failed to parse URL", std::move(error)));
    };
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return failed(parsed.error().message());
    const boost::urls::url_view& uri = *parsed;

    Endpoint endpoint;
    endpoint.scheme = lower(uri.scheme());
    endpoint.host = uri.host_address();
    if (const std::string_view port = uri.port(); !port.empty()) {
        // The grammar takes any run of digits; a port must also fit in 16 bits.
        unsigned long number = 0;
        for (const char digit : port) {
            number = number * 10 + static_cast<unsigned long>(digit - '0');
            if (number > 0xFFFF) return failed("invalid port number");
        }
        endpoint.port = static_cast<std::uint16_t>(number);
    } else {
        endpoint.port = endpoint.scheme == "wss" || endpoint.scheme == "https" ? 443 : 80;
    }
    endpoint.host_header = std::string(uri.encoded_host_and_port());
    const std::string_view target = uri.encoded_target();
    endpoint.target = target.starts_with('/') ? std::string(target) : fmt::format("/{}", target);
    return endpoint;
}

std::expected<void, Error> check_origin(std::string_view origin) {
    for (const char c : origin) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            return std::unexpected(Error::with_cause(
                fmt::format("Invalid Origin {}", quoted(origin)), "failed to parse header value"));
        }
    }
    return {};
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", byte);
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace corvana_transport::websocket
