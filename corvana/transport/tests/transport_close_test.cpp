#include "corvana_transport/transport.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "corvana_transport/error.hpp"

namespace corvana_transport {
namespace {

using Close = TransportClose;

TEST(TransportCloseDisplay, EveryReasonHasItsText) {
    struct Case {
        TransportClose close;
        std::string_view text;
    };
    const Case cases[] = {
        {{Close::ServerClose{4000, "bye"}}, "server close frame (code 4000: bye)"},
        {{Close::ServerClose{1005, ""}}, "server close frame (code 1005)"},
        {{Close::ServerClose{std::nullopt, "going away"}}, "server close frame (going away)"},
        {{Close::ServerClose{std::nullopt, ""}}, "server close frame (no code)"},
        {{Close::StreamEnded{}}, "stream ended (EOF)"},
        {{Close::ReadError{"Connection reset by peer"}}, "read error: Connection reset by peer"},
        {{Close::Unknown{}}, "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.close.to_string(), c.text);
        EXPECT_EQ(fmt::format("{}", c.close), c.text);
    }
}

TEST(TransportCloseDebug, VariantNameThenFields) {
    struct Case {
        TransportClose close;
        std::string_view debug;
    };
    const Case cases[] = {
        {{Close::ServerClose{4000, "bye"}}, R"(ServerClose { code: Some(4000), reason: "bye" })"},
        {{Close::ServerClose{std::nullopt, ""}}, R"(ServerClose { code: None, reason: "" })"},
        {{Close::StreamEnded{}}, "StreamEnded"},
        {{Close::ReadError{"reset \"now\""}}, R"(ReadError("reset \"now\""))"},
        {{Close::Unknown{}}, "Unknown"},
        {{}, "Unknown"},  // a reason not yet known
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(c.close.debug_string(), c.debug);
        EXPECT_EQ(fmt::format("{:?}", c.close), c.debug);
        EXPECT_FALSE(corvana_runtime::ErrorRef(c.close).source());
    }
}

TEST(TransportError, ShowsTheMessageThenEachCause) {
    struct Case {
        Error error;
        std::string_view text;   // the display text
        std::string_view chain;  // with the display texts of the sources
    };
    const Case cases[] = {
        {{"Socket is closed", {}}, "Socket is closed", "Socket is closed"},
        {Error::with_cause("WebSocket connect failed", "could not resolve to any address"),
         "WebSocket connect failed: could not resolve to any address",
         "WebSocket connect failed: could not resolve to any address"},
        {Error::with_source("outer", Error::with_source("middle", Error{std::string("root cause")})),
         "outer", "outer: middle: root cause"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.to_string(), c.text);
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
        EXPECT_EQ(c.error.to_chain_string(), c.chain);
        EXPECT_EQ(fmt::format("{:#}", c.error), c.chain);
    }
}

}  // namespace
}  // namespace corvana_transport
