#include "halvo/transport/errors.hpp"

#include <gtest/gtest.h>

#include "mivo_test_service/log_capture.hpp"

namespace halvo::transport {
namespace {

using corvana_runtime::log::Level;

TEST(TransportErrors, AreLoggedAsWarningsAndReturned) {
    mivo_test_service::LogCapture log;
    const auto tls = log_event("chat.example:443", "certificate expired");
    const auto connect = log_event_b("chat.example:443", "connection refused");

    EXPECT_EQ(tls.to_string(), "TLS chat.example:443 failed: certificate expired");
    EXPECT_EQ(connect.to_string(), "WebSocket connect chat.example:443 failed: connection refused");
    const auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, Level::Warn);
    EXPECT_EQ(records[0].target, "halvo::transport");
    EXPECT_EQ(records[0].text, tls.to_string());
    EXPECT_EQ(records[1].text, connect.to_string());
}

}  // namespace
}  // namespace halvo::transport
