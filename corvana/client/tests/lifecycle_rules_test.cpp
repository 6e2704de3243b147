#include <gtest/gtest.h>

#include "corvana/client/lifecycle.hpp"
#include "corvana_core/client/reconnect_delay.hpp"

namespace corvana {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_core::EventKind;
using corvana_core::KindMask;
using corvana_transport::TransportClose;
using namespace std::chrono_literals;

TransportClose server_close(std::optional<std::uint16_t> code, std::string reason = {}) {
    return TransportClose{TransportClose::ServerClose{code, std::move(reason)}};
}

TEST(ClientStateErrorText, EveryVariantShowsItsOwnText) {
    using E = ClientStateError;
    struct Case {
        E error;
        std::string_view text;
    };
    const Case cases[] = {
        {E{E::Handshake{HandshakeRunError{HandshakeRunError::Timeout{}}}},
         "Timed out waiting for handshake response"},
        {E{E::AlreadyConnected{}}, "client is already connected"},
        {E{E::NotActivated{}}, "client construction did not activate"},
        {E{E::ShutDown{}}, "client has been shut down"},
        {E{E::Paused{}}, "client is paused"},
        {E{E::TimedOut{ConnectPhase::VersionFetch, 20s}}, "version fetch timed out after 20s"},
        {E{E::TimedOut{ConnectPhase::TransportConnect, 20s}},
         "transport connect timed out after 20s"},
        // The cause stays out of the text; it is the source.
        {E{E::TransportOpen{corvana_runtime::Error("connection refused")}},
         "failed to open transport"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.to_string(), c.text);
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
}

TEST(ClientStateErrorText, CausesAreKeptAsSources) {
    using E = ClientStateError;
    const E open{E::TransportOpen{corvana_runtime::Error("connection refused")}};
    ASSERT_TRUE(open.source());
    EXPECT_EQ(open.source()->to_string(), "connection refused");
    EXPECT_EQ(fmt::format("{:#}", open), "failed to open transport: connection refused");

    const E version{E::AppVersion{version::AppVersionError{version::VersionFetchError{
        version::VersionFetchError::Status{"https://web.example/sw.js", 503}}}}};
    EXPECT_EQ(version.to_string(), "failed to resolve app version");
    ASSERT_TRUE(version.source());
    EXPECT_EQ(version.source()->to_string(), "Failed to fetch latest RuvevIdu version");

    EXPECT_FALSE(E{E::Paused{}}.source());
}

TEST(ClientStateErrorText, OnlyNetworkFailuresOfTheHandshakeAreTransient) {
    using E = ClientStateError;
    using H = HandshakeRunError;
    auto handshake = [](H error) { return E{E::Handshake{std::move(error)}}; };
    EXPECT_TRUE(handshake(H{H::Transport{corvana_runtime::Error("reset")}}).is_transient());
    EXPECT_TRUE(handshake(H{H::Timeout{}}).is_transient());
    EXPECT_TRUE(handshake(H{H::EventStreamClosed{}}).is_transient());
    EXPECT_TRUE(handshake(H{H::Disconnected{}}).is_transient());
    EXPECT_FALSE(handshake(H{H::UnexpectedEvent{"Connected"}}).is_transient());
    const corvana_noise::HandshakeError incomplete{
        corvana_noise::HandshakeError::IncompleteResponse{}};
    EXPECT_FALSE(handshake(H{H::Core{incomplete}}).is_transient());
    EXPECT_FALSE(E{E::TransportOpen{corvana_runtime::Error("refused")}}.is_transient());
    const E timed_out{E::TimedOut{ConnectPhase::TransportConnect, 20s}};
    EXPECT_FALSE(timed_out.is_transient());
}

TEST(MessageLoopErrorText, Texts) {
    using E = MessageLoopError;
    EXPECT_EQ(E{E::CannotStart{"not connected"}}.to_string(),
              "cannot start message loop: not connected");
    EXPECT_EQ(E{E::TransportDisconnected{server_close(4000, "gone")}}.to_string(),
              "transport disconnected: server close frame (code 4000: gone)");
    EXPECT_EQ(E{E::EventChannelClosed{}}.to_string(), "transport event channel closed");
}

TEST(LifecycleRules, OrderlyClosesAreTheStreamEndAndCodes1000And1001) {
    EXPECT_TRUE(lifecycle::is_orderly_close(TransportClose{TransportClose::StreamEnded{}}));
    EXPECT_TRUE(lifecycle::is_orderly_close(server_close(1000)));
    EXPECT_TRUE(lifecycle::is_orderly_close(server_close(1001, "going away")));
    EXPECT_FALSE(lifecycle::is_orderly_close(server_close(1006)));
    EXPECT_FALSE(lifecycle::is_orderly_close(server_close(std::nullopt, "bye")));
    EXPECT_FALSE(lifecycle::is_orderly_close(TransportClose{TransportClose::ReadError{"reset"}}));
    EXPECT_FALSE(lifecycle::is_orderly_close(TransportClose{TransportClose::Unknown{}}));
}

TEST(LifecycleRules, ReportedCloseOfEachEnding) {
    using L = LoopEnding;
    using E = MessageLoopError;
    const TransportClose unknown{TransportClose::Unknown{}};
    struct Case {
        std::string_view name;
        L ending;
        bool expected;
        std::optional<TransportClose> reported;
    };
    const Case cases[] = {
        {"expected end", L{L::Expected{}}, false, std::nullopt},
        {"recycled", L{L::Recycled{server_close(1000)}}, false, server_close(1000)},
        {"recycled during an expected disconnect", L{L::Recycled{server_close(1000)}}, true,
         std::nullopt},
        {"lost transport", L{L::Failed{E{E::TransportDisconnected{server_close(4001)}}}}, false,
         server_close(4001)},
        {"lost transport, expected", L{L::Failed{E{E::TransportDisconnected{server_close(4001)}}}},
         true, std::nullopt},
        // A loop that never read anything is reported like a transport loss of unknown cause.
        {"cannot start", L{L::Failed{E{E::CannotStart{"no noise socket"}}}}, false, unknown},
        {"channel closed", L{L::Failed{E{E::EventChannelClosed{}}}}, false, unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lifecycle::reported_close(c.ending, c.expected), c.reported);
    }
}

TEST(LifecycleRules, OrderingRuleByTag) {
    const KindMask none{};
    const KindMask receipts = KindMask::of({EventKind::Receipt});
    const KindMask acks = KindMask::of({EventKind::MessageNack});
    struct Case {
        Node node;
        bool raw_nodes;
        KindMask subscribed;
        bool in_loop;
    };
    auto node = [](std::string_view tag) { return NodeBuilder::with_tag(tag).build(); };
    auto status_from = [](corvana_binary::NodeValue from) {
        Node n = NodeBuilder("status").build();
        n.attrs.insert("from", std::move(from));
        return n;
    };
    const Case cases[] = {
        {node("message"), true, KindMask::all(), true},
        {node("ib"), false, none, true},
        {node("success"), false, none, true},
        {node("failure"), false, none, true},
        {node("stream:error"), false, none, true},
        {node("iq"), false, none, false},
        {node("notification"), false, none, false},
        {node("call"), false, none, false},
        {node("presence"), false, none, false},
        {node("chatstate"), false, none, false},
        {node("error"), false, none, false},
        {node("xmlstreamend"), false, none, false},
        {node("something-new"), false, none, false},
        // Tags compare exactly.
        {node("Message"), false, none, false},
        {node("receipt"), false, none, true},
        {node("receipt"), true, none, false},
        {node("receipt"), false, receipts, false},
        {node("receipt"), false, acks, true},
        {node("ack"), false, none, true},
        {node("ack"), true, none, false},
        {node("ack"), false, acks, false},
        {node("ack"), false, receipts, true},
        {status_from(corvana_binary::ShortString("status")), false, none, true},
        {status_from(Jid("status", JidServer::Broadcast)), false, none, true},
        {status_from(corvana_binary::ShortString("status@broadcast")), false, none, true},
        {status_from(corvana_binary::ShortString("123@pn.ruvevidu.net")), false, none, false},
        {node("status"), false, none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node.debug_string());
        EXPECT_EQ(lifecycle::keeps_order(c.node, c.raw_nodes, c.subscribed), c.in_loop);
    }
}

TEST(LifecycleRules, ThirtySecondsLoggedInForgiveFailuresUnlessRateLimited) {
    constexpr std::uint64_t second = 1'000'000'000;
    const std::uint64_t login = 100 * second;
    struct Case {
        std::string_view name;
        std::uint64_t mark;
        std::uint64_t now;
        bool rate_limited;
        bool forgives;
    };
    const Case cases[] = {
        {"no login", 0, 1000 * second, false, false},
        {"29 s", login + 1, login + 29 * second, false, false},
        {"exactly 30 s", login + 1, login + 30 * second, false, true},
        {"an hour", login + 1, login + 3600 * second, false, true},
        {"rate limited", login + 1, login + 3600 * second, true, false},
        {"clock before the login", login + 1, login - second, false, false},
        {"login at time zero", 1, 30 * second, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lifecycle::login_forgives_failures(c.mark, c.now, c.rate_limited), c.forgives);
    }
}

TEST(LifecycleRules, FailureCountStopsAt64) {
    EXPECT_EQ(lifecycle::next_failure_count(0), 1u);
    EXPECT_EQ(lifecycle::next_failure_count(63), 64u);
    EXPECT_EQ(lifecycle::next_failure_count(64), 64u);
    // A rate limit may have pushed the count past 64; the step brings it back.
    EXPECT_EQ(lifecycle::next_failure_count(68), 64u);
    EXPECT_EQ(lifecycle::next_failure_count(0xFFFF'FFFF), 64u);
}

TEST(LifecycleRules, BackoffBounds) {
    for (int i = 0; i < 50; ++i) {
        for (std::uint32_t failures : {0u, 1u}) {
            auto delay = corvana_core::client::reconnect_delay(failures);
            EXPECT_GE(delay, 900ms);
            EXPECT_LE(delay, 1100ms);
        }
        for (std::uint32_t failures : {15u, 16u, 64u}) {
            auto delay = corvana_core::client::reconnect_delay(failures);
            EXPECT_GE(delay, 810'000ms);
            EXPECT_LE(delay, 990'000ms);
        }
    }
}

}  // namespace
}  // namespace corvana
