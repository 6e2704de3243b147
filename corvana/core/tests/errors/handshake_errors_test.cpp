#include "corvana_core/errors/handshake.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvana_core {
namespace {

using E = ClientHandshakeError;

TEST(ClientHandshakeError, TextsDebugFormsAndSources) {
    struct Case {
        ClientHandshakeError error;
        std::string text;
        std::string debug;
        std::optional<std::string> source;
    };
    const Case cases[] = {
        {{E::Transport{corvana_transport::send_error("broken pipe")}},
         "Transport error: WebSocket send error: broken pipe",
         "",
         "WebSocket send error: broken pipe"},
        {{E::Core{{corvana_noise::HandshakeError::IncompleteResponse{}}}},
         "Core handshake error: " +
             corvana_noise::HandshakeError{corvana_noise::HandshakeError::IncompleteResponse{}}
                 .to_string(),
         "",
         std::nullopt},
        {{E::Timeout{}}, "Timed out waiting for handshake response", "Timeout", std::nullopt},
        {{E::EventStreamClosed{}},
         "Transport event stream closed before handshake completed",
         "EventStreamClosed",
         std::nullopt},
        {{E::Disconnected{}}, "Disconnected during handshake", "Disconnected", std::nullopt},
        {{E::UnexpectedEvent{"Message(12 bytes)"}},
         "Unexpected event during handshake: Message(12 bytes)",
         R"x(UnexpectedEvent("Message(12 bytes)"))x",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.to_string(), c.text);
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
        if (!c.debug.empty()) {
            EXPECT_EQ(c.error.debug_string(), c.debug);
        }
        if (c.source) {
            ASSERT_TRUE(c.error.source());
            EXPECT_EQ(c.error.source()->to_string(), *c.source);
        }
    }
    // The wrapping variants start their debug form with their own name and keep the cause.
    const ClientHandshakeError core{E::Core{{corvana_noise::HandshakeError::IncompleteResponse{}}}};
    EXPECT_EQ(core.debug_string().rfind("Core(", 0), 0u);
    EXPECT_TRUE(core.source());
    EXPECT_FALSE(ClientHandshakeError{E::Timeout{}}.source());
}

}  // namespace
}  // namespace corvana_core
