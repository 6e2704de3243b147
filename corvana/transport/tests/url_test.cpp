#include <gtest/gtest.h>

#include "websocket_stream.hpp"

namespace corvana_transport::websocket {
namespace {

TEST(WebSocketUrl, DefaultPortsFollowTheScheme) {
    struct Case {
        std::string_view url;
        std::string_view scheme;
        std::string_view host;
        std::uint16_t port;
        std::string_view host_header;
        std::string_view target;
    };
    const Case cases[] = {
        {"wss://chat.example.test/ws/chat", "wss", "chat.example.test", 443, "chat.example.test",
         "/ws/chat"},
        {"ws://chat.example.test/ws/chat", "ws", "chat.example.test", 80, "chat.example.test",
         "/ws/chat"},
        // The dial refuses these later; their ports still follow the scheme.
        {"https://chat.example.test", "https", "chat.example.test", 443, "chat.example.test", "/"},
        {"ftp://chat.example.test", "ftp", "chat.example.test", 80, "chat.example.test", "/"},
        {"WSS://Chat.Example.Test:8443/a?b=c#frag", "wss", "Chat.Example.Test", 8443,
         "Chat.Example.Test:8443", "/a?b=c"},
        // IPv6 brackets stay in the Host header and leave the host to resolve.
        {"ws://[::1]:9000/ws", "ws", "::1", 9000, "[::1]:9000", "/ws"},
        {"ws://127.0.0.1:1?x", "ws", "127.0.0.1", 1, "127.0.0.1:1", "/?x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto endpoint = parse_url(c.url);
        ASSERT_TRUE(endpoint.has_value()) << endpoint.error().to_string();
        EXPECT_EQ(endpoint->scheme, c.scheme);
        EXPECT_EQ(endpoint->host, c.host);
        EXPECT_EQ(endpoint->port, c.port);
        EXPECT_EQ(endpoint->host_header, c.host_header);
        EXPECT_EQ(endpoint->target, c.target);
    }
}

TEST(WebSocketUrl, TextThatIsNotAUriFails) {
    const std::string_view urls[] = {"", "not a url", "ws://host:99999/", "://missing-scheme"};
    for (const auto url : urls) {
        SCOPED_TRACE(url);
        auto endpoint = parse_url(url);
        ASSERT_FALSE(endpoint.has_value());
        // The message, then the parser's own reason.
        const std::string_view prefix = "Failed to parse URL: ";
        EXPECT_TRUE(endpoint.error().message.starts_with(prefix)) << endpoint.error().message;
        EXPECT_GT(endpoint.error().message.size(), prefix.size());
    }
}

TEST(WebSocketOrigin, ControlBytesOtherThanTabAreRefused) {
    struct Case {
        std::string_view origin;
        std::string_view error;  // empty: accepted
    };
    const Case cases[] = {
        {"https://web.example.test", ""},
        {"https://web.example.test\twith tab", ""},
        {"h\xC3\xA9llo", ""},  // bytes above 0x7F are allowed
        {"https://web.example.test\r\nX-Injected: 1",
         "Invalid Origin \"https://web.example.test\\r\\nX-Injected: 1\": failed to parse header "
         "value"},
        {std::string_view("nul\0here", 8),
         "Invalid Origin \"nul\\0here\": failed to parse header value"},
        {"del\x7F", "Invalid Origin \"del\\u{7f}\": failed to parse header value"},
        {"\x1B[31m\"quoted\"\\",
         "Invalid Origin \"\\u{1b}[31m\\\"quoted\\\"\\\\\": failed to parse header value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        auto checked = check_origin(c.origin);
        if (c.error.empty()) {
            EXPECT_TRUE(checked.has_value());
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().to_string(), c.error);
        }
    }
}

}  // namespace
}  // namespace corvana_transport::websocket
