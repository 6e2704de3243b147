#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "client_fixture.hpp"
#include "corvana/client/lifecycle.hpp"
#include "corvana_binary/binary.hpp"
#include "corvana_core/socket/noise_socket.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "corvana_signal/crypto/provider.hpp"
#include "memory_transport.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace corvana {

namespace testing {
namespace {

// The handshake stand-in: fails as if the server went away, or completes with fixed keys.
struct HandshakeScript {
    bool succeed = false;
    std::size_t runs = 0;
};
HandshakeScript handshake_script;

constexpr std::array<std::uint8_t, 32> client_send_key{1};
constexpr std::array<std::uint8_t, 32> client_receive_key{2};

std::unique_ptr<corvana_signal::crypto::Aes256GcmCipher> cipher(
    const std::array<std::uint8_t, 32>& key) {
    return std::move(*corvana_signal::crypto::active_provider().new_aes_256_gcm(key));
}

}  // namespace
}  // namespace testing

// Until the handshake runner is on main.
corvana_runtime::Task<std::expected<HandshakeKeys, HandshakeRunError>>
Client::run_connection_handshake(std::shared_ptr<corvana_transport::Transport>,
                                 corvana_transport::EventReceiver&) {
    ++testing::handshake_script.runs;
    if (!testing::handshake_script.succeed) {
        co_return std::unexpected(HandshakeRunError{HandshakeRunError::Disconnected{}});
    }
    co_return HandshakeKeys{testing::cipher(testing::client_send_key),
                            testing::cipher(testing::client_receive_key)};
}

namespace testing {
namespace {

using corvana_runtime::log::Level;
using corvana_transport::TransportClose;
using mivo_test_service::LogCapture;
using namespace std::chrono_literals;

// Frames as the server seals them for the client.
class ServerFrames {
public:
    std::vector<std::uint8_t> frame(const corvana_binary::Node& node) {
        auto plain = *corvana_binary::binary::marshal(node);
        return sealed(std::move(plain));
    }
    std::vector<std::uint8_t> sealed(std::vector<std::uint8_t> plain) {
        auto sealer = cipher(client_receive_key);
        const auto nonce = corvana_core::noise::frame_nonce(counter_++);
        (void)sealer->encrypt_in_place(nonce, {}, plain);
        std::vector<std::uint8_t> out{static_cast<std::uint8_t>(plain.size() >> 16),
                                      static_cast<std::uint8_t>(plain.size() >> 8),
                                      static_cast<std::uint8_t>(plain.size())};
        out.insert(out.end(), plain.begin(), plain.end());
        return out;
    }

private:
    std::uint32_t counter_ = 0;
};

// Records the events the client reports.
class EventLog final : public corvana_core::EventHandler {
public:
    void handle(corvana_core::SharedEvent event) override { events.push_back(std::move(event)); }
    corvana_core::KindMask interest() const override { return corvana_core::KindMask::all(); }

    std::vector<corvana_core::SharedEvent> events;

    std::vector<TransportClose> disconnects() const {
        std::vector<TransportClose> out;
        for (const auto& e : events) {
            if (auto* d = std::get_if<corvana_core::event::Disconnected>(&e->payload)) {
                out.push_back(d->reason);
            }
        }
        return out;
    }
    std::size_t connected() const {
        std::size_t n = 0;
        for (const auto& e : events) n += e->kind() == corvana_core::EventKind::Connected;
        return n;
    }
};

class Lifecycle : public ::testing::Test {
protected:
    Lifecycle() {
        corvana_runtime::time::install(runtime.time_provider());
        handshake_script = {};
        factory = std::make_shared<MemoryTransportFactory>(runtime);
        made = make_test_client(runtime, [&](ClientParts& parts) {
            parts.transport_factory = factory;
            parts.version_override = corvana_core::version::AppVersion{2, 3000, 1};
        });
        client = made.client;
        events = std::make_shared<EventLog>();
        client->event_bus()->subscribe(corvana_core::KindMask::all(), events);
    }
    ~Lifecycle() override {
        client.reset();
        made = {};
        runtime.run_until_idle();
        corvana_runtime::time::install(std::make_shared<corvana_runtime::SystemTime>());
    }

    struct Running {
        std::shared_ptr<std::optional<RunOutcome>> outcome =
            std::make_shared<std::optional<RunOutcome>>();
    };
    Running start_run() {
        Running run;
        auto task = [](std::shared_ptr<Client> c,
                       std::shared_ptr<std::optional<RunOutcome>> out) -> corvana_runtime::Task<void> {
            *out = co_await c->run();
        };
        runtime.spawn_detached(task(client, run.outcome));
        runtime.run_until_idle();
        return run;
    }
    void shut_down() {
        runtime.block_on(client->disconnect());
        runtime.run_until_idle();
    }

    corvana_runtime::TestRuntime runtime;
    LogCapture logs;
    std::shared_ptr<MemoryTransportFactory> factory;
    TestClient made;
    std::shared_ptr<Client> client;
    std::shared_ptr<EventLog> events;
};

TEST_F(Lifecycle, RunAfterShutdownIsRefusedAndLeavesTheRunningFlag) {
    shut_down();
    auto outcome = runtime.block_on(client->run());
    EXPECT_EQ(outcome, RunOutcome{RunOutcome::ShutDown{}});
    EXPECT_FALSE(client->is_running());
    EXPECT_EQ(logs.count(Level::Warn, "Client `run` called after shutdown."), 1u);
    EXPECT_EQ(factory->attempts, 0u);
}

TEST_F(Lifecycle, SecondRunIsRefusedWhileOneIsActive) {
    auto first = start_run();
    auto second = runtime.block_on(client->run());
    EXPECT_EQ(second, RunOutcome{RunOutcome::AlreadyRunning{}});
    EXPECT_EQ(logs.count(Level::Warn, "Client `run` method called while already running."), 1u);
    EXPECT_TRUE(client->is_running());
    shut_down();
    ASSERT_TRUE(*first.outcome);
    EXPECT_EQ(**first.outcome, RunOutcome{RunOutcome::ShutDown{}});
}

TEST_F(Lifecycle, RefusedConnectsBackOffInVirtualTime) {
    // The virtual time until the next connect attempt, to within `step`.
    const auto gap = [&](std::chrono::milliseconds step) {
        const std::size_t before = factory->attempts;
        std::chrono::milliseconds waited{0};
        while (factory->attempts == before) {
            runtime.advance(step);
            waited += step;
        }
        return waited;
    };
    auto run = start_run();
    EXPECT_EQ(factory->attempts, 1u);
    EXPECT_EQ(client->reconnect_failures(), 1u);
    EXPECT_EQ(logs.count(Level::Error, "Failed to connect: failed to open transport. Will retry..."),
              1u);
    // Failure counts 0 and 1 both wait about a second, then 2000, 3000, 5000 ms.
    const std::pair<std::chrono::milliseconds, std::chrono::milliseconds> expected[] = {
        {900ms, 1100ms}, {1800ms, 2200ms}, {2700ms, 3300ms}, {4500ms, 5500ms}};
    EXPECT_LE(gap(10ms), 1110ms);
    for (const auto& [low, high] : expected) {
        const auto waited = gap(10ms);
        EXPECT_GE(waited, low);
        EXPECT_LE(waited, high + 10ms);
    }
    EXPECT_EQ(client->connection_stats()->reconnect_attempts.load(), 5u);

    // A long outage grows the wait to about 15 minutes and the count stops at 64.
    runtime.advance(24h);
    EXPECT_EQ(client->reconnect_failures(), 64u);
    gap(1s);
    for (int i = 0; i < 3; ++i) {
        const auto waited = gap(1s);
        EXPECT_GE(waited, 810s);
        EXPECT_LE(waited, 991s);
    }

    std::size_t first_delays = 0;
    for (const auto& line : logs.lines()) {
        if (line.starts_with("info corvana::client::lifecycle: Will attempt to reconnect in ") &&
            line.ends_with(" (attempt 1)")) {
            ++first_delays;
        }
    }
    EXPECT_EQ(first_delays, 1u);
    shut_down();
}

TEST_F(Lifecycle, ShutdownDuringBackoffEndsTheWait) {
    auto run = start_run();
    ASSERT_EQ(runtime.pending_sleeps(), 1u);
    shut_down();
    ASSERT_TRUE(*run.outcome);
    EXPECT_EQ(**run.outcome, RunOutcome{RunOutcome::ShutDown{}});
    EXPECT_EQ(logs.count(Level::Debug,
                         "Shutdown signalled during reconnect backoff, exiting run loop."),
              1u);
    EXPECT_EQ(logs.count(Level::Info, "Client run loop has shut down."), 1u);
    EXPECT_EQ(factory->attempts, 1u);
    EXPECT_EQ(runtime.pending_sleeps(), 0u);
}

TEST_F(Lifecycle, GivesUpWhenAutoReconnectIsOff) {
    client->set_auto_reconnect(false);
    auto run = start_run();
    ASSERT_TRUE(*run.outcome);
    const auto* gave_up = std::get_if<RunOutcome::GaveUp>(&(*run.outcome)->kind);
    ASSERT_NE(gave_up, nullptr);
    ASSERT_TRUE(gave_up->connect_failure);
    EXPECT_EQ(gave_up->connect_failure->to_string(), "failed to open transport");
    EXPECT_FALSE(gave_up->close_reason);
    EXPECT_FALSE(gave_up->disconnect_cause);
    EXPECT_FALSE(client->is_running());
    EXPECT_EQ(logs.count(Level::Info, "Auto-reconnect disabled, shutting down."), 1u);
}

TEST_F(Lifecycle, PausedBeforeRunMakesNoAttempt) {
    runtime.block_on(client->pause());
    auto run = start_run();
    runtime.advance(1h);
    EXPECT_EQ(factory->attempts, 0u);
    EXPECT_EQ(logs.count(Level::Info, "Session paused; not connecting until resumed."), 1u);
    shut_down();
    ASSERT_TRUE(*run.outcome);
    EXPECT_EQ(**run.outcome, RunOutcome{RunOutcome::ShutDown{}});
}

TEST_F(Lifecycle, PauseDuringBackoffStopsRetrying) {
    auto run = start_run();
    runtime.block_on(client->pause());
    runtime.run_until_idle();
    EXPECT_EQ(logs.count(Level::Debug,
                         "Pause state changed during reconnect backoff, re-reading it."),
              1u);
    runtime.advance(1h);
    EXPECT_EQ(factory->attempts, 1u);
    EXPECT_EQ(client->reconnect_failures(), 1u);
    shut_down();
}

TEST_F(Lifecycle, TransientHandshakeFailureIsLoggedQuietlyAndTheTransportClosed) {
    factory->script = {MemoryTransportFactory::Step::Open};
    auto run = start_run();
    EXPECT_EQ(handshake_script.runs, 1u);
    EXPECT_EQ(logs.count(Level::Debug,
                         "Transient connect failure, will retry: Disconnected during handshake"),
              1u);
    ASSERT_EQ(factory->opened.size(), 1u);
    EXPECT_EQ(factory->opened[0]->disconnects, 1u);
    EXPECT_FALSE(client->is_connecting());
    EXPECT_FALSE(client->is_connected());
    shut_down();
}

TEST_F(Lifecycle, TransportThatNeverOpensTimesOutAfterTwentySeconds) {
    factory->script = {MemoryTransportFactory::Step::Hang};
    std::optional<std::expected<Connection, ClientStateError>> result;
    auto task = [](std::shared_ptr<Client> c,
                   std::optional<std::expected<Connection, ClientStateError>>* out)
        -> corvana_runtime::Task<void> { out->emplace(co_await c->connect()); };
    runtime.spawn_detached(task(client, &result));
    runtime.advance(19s);
    EXPECT_FALSE(result);
    EXPECT_TRUE(client->is_connecting());
    runtime.advance(1s);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().to_string(), "transport connect timed out after 20s");
    EXPECT_FALSE(client->is_connecting());
}

TEST_F(Lifecycle, OverlappingConnectIsRefusedWithoutTouchingTheFirst) {
    factory->script = {MemoryTransportFactory::Step::Hang};
    std::optional<std::expected<Connection, ClientStateError>> first;
    auto task = [](std::shared_ptr<Client> c,
                   std::optional<std::expected<Connection, ClientStateError>>* out)
        -> corvana_runtime::Task<void> { out->emplace(co_await c->connect()); };
    runtime.spawn_detached(task(client, &first));
    runtime.run_until_idle();
    auto second = runtime.block_on(client->connect());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(), "client is already connected");
    EXPECT_TRUE(client->is_connecting());
    runtime.advance(20s);
    ASSERT_TRUE(first);
    EXPECT_FALSE(client->is_connecting());
}

TEST_F(Lifecycle, PauseWhileTheTransportOpensAbandonsTheAttempt) {
    factory->script = {MemoryTransportFactory::Step::Open};
    handshake_script.succeed = true;
    // The pause lands while the version lookup and the transport run.
    std::optional<std::expected<Connection, ClientStateError>> result;
    auto task = [](std::shared_ptr<Client> c,
                   std::optional<std::expected<Connection, ClientStateError>>* out)
        -> corvana_runtime::Task<void> { out->emplace(co_await c->connect()); };
    auto pausing = [](std::shared_ptr<Client> c) -> corvana_runtime::Task<void> {
        co_await c->pause();
    };
    runtime.spawn_detached(task(client, &result));
    runtime.spawn_detached(pausing(client));
    runtime.run_until_idle();
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().to_string(), "client is paused");
    EXPECT_EQ(handshake_script.runs, 0u);
    ASSERT_EQ(factory->opened.size(), 1u);
    EXPECT_TRUE(factory->opened[0]->closed());
    EXPECT_FALSE(client->is_connected());
}

TEST_F(Lifecycle, TransportCloseIsAbandonedAfterTwoSeconds) {
    auto [sender, receiver] = corvana_runtime::Channel<corvana_transport::TransportEvent>::make(4);
    auto transport = std::make_shared<MemoryTransport>(runtime, sender);
    transport->close_hangs = true;
    bool done = false;
    auto task = [](std::shared_ptr<Client> c, std::shared_ptr<MemoryTransport> t,
                   bool* flag) -> corvana_runtime::Task<void> {
        co_await c->close_transport_with_timeout(t);
        *flag = true;
    };
    runtime.spawn_detached(task(client, transport, &done));
    runtime.advance(1999ms);
    EXPECT_FALSE(done);
    runtime.advance(1ms);
    EXPECT_TRUE(done);
    EXPECT_EQ(logs.count(Level::Warn, "Transport close did not finish in 2s; abandoning the socket"),
              1u);
}

TEST_F(Lifecycle, UndrivenConnectionWarns) {
    { Connection dropped(client); }
    EXPECT_EQ(logs.count(Level::Warn,
                         "Connection dropped without being read; nothing will be decoded from it. "
                         "Drive it with `read_until_disconnected`, or use `Client::run`."),
              1u);
}

TEST_F(Lifecycle, ConnectedNoticeOnlyForTheCurrentLoggedInConnection) {
    // Not logged in: the notice is skipped.
    runtime.block_on(client->dispatch_connected_if_current(client->connection_generation()));
    EXPECT_EQ(events->connected(), 0u);
    EXPECT_EQ(logs.count(Level::Debug, "Skipping Connected dispatch after its connection retired"),
              1u);
}

// A connected client whose server side the test plays.
class ConnectedLifecycle : public Lifecycle {
protected:
    ConnectedLifecycle() {
        handshake_script.succeed = true;
        factory->script = {MemoryTransportFactory::Step::Open, MemoryTransportFactory::Step::Open};
        run = start_run();
    }
    MemoryTransport& transport(std::size_t i = 0) { return *factory->opened.at(i); }

    Running run;
    ServerFrames server;
};

TEST_F(ConnectedLifecycle, ConnectInstallsTheConnection) {
    EXPECT_TRUE(client->is_connected());
    EXPECT_FALSE(client->is_connecting());
    EXPECT_FALSE(client->is_logged_in());
    EXPECT_EQ(factory->attempts, 1u);
    EXPECT_EQ(logs.count(Level::Debug, "Starting message processing loop..."), 1u);
    EXPECT_EQ(logs.count(Level::Debug, "Transport connected event received"), 1u);
    shut_down();
}

TEST_F(ConnectedLifecycle, ServerClosesAreReportedAndLeadToABackoff) {
    struct Case {
        TransportClose close;
        Level level;
        std::string text;
    };
    const Case cases[] = {
        {TransportClose{TransportClose::ServerClose{1000, "bye"}}, Level::Info,
         "Connection closed by server (server close frame (code 1000: bye)); reconnecting."},
        {TransportClose{TransportClose::StreamEnded{}}, Level::Info,
         "Connection closed by server (stream ended (EOF)); reconnecting."},
        {TransportClose{TransportClose::ServerClose{4000, ""}}, Level::Warn,
         "Transport disconnected: server close frame (code 4000); reconnecting."},
        {TransportClose{TransportClose::ReadError{"reset"}}, Level::Warn,
         "Transport disconnected: read error: reset; reconnecting."},
    };
    std::size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        factory->script.push_back(MemoryTransportFactory::Step::Open);
        const auto generation = client->connection_generation();
        transport(index).drop(c.close);
        runtime.run_until_idle();
        EXPECT_EQ(logs.count(c.level, c.text), 1u);
        ASSERT_EQ(events->disconnects().size(), index + 1);
        EXPECT_EQ(events->disconnects().back(), c.close);
        EXPECT_EQ(client->connection_generation(), generation + 1);
        EXPECT_FALSE(client->is_connected());
        // An unexpected end waits before the next attempt.
        EXPECT_EQ(factory->attempts, index + 1);
        runtime.advance(5s);
        EXPECT_EQ(factory->attempts, index + 2);
        EXPECT_TRUE(client->is_connected());
        ++index;
    }
    shut_down();
}

TEST_F(ConnectedLifecycle, ForcedReconnectIsImmediateAndSilent) {
    runtime.block_on(client->reconnect_after_expected_disconnect());
    runtime.run_until_idle();
    EXPECT_EQ(logs.count(Level::Info, "Reconnecting immediately (expected disconnect)."), 1u);
    EXPECT_EQ(logs.count(Level::Info, "Expected disconnect (e.g., 515), reconnecting immediately..."),
              1u);
    EXPECT_TRUE(events->disconnects().empty());
    EXPECT_EQ(factory->attempts, 2u);
    EXPECT_TRUE(client->is_connected());
    EXPECT_EQ(client->reconnect_failures(), 0u);
    shut_down();
}

TEST_F(ConnectedLifecycle, PauseDropsTheConnectionQuietly) {
    runtime.block_on(client->pause());
    runtime.run_until_idle();
    EXPECT_FALSE(client->is_connected());
    EXPECT_TRUE(events->disconnects().empty());
    EXPECT_EQ(logs.count(Level::Debug, "Message loop exited during expected disconnect."), 0u);
    runtime.advance(1h);
    EXPECT_EQ(factory->attempts, 1u);
    EXPECT_EQ(logs.count(Level::Info, "Session paused; not connecting until resumed."), 1u);
    shut_down();
}

TEST_F(ConnectedLifecycle, DisconnectEndsTheRunForGood) {
    shut_down();
    ASSERT_TRUE(*run.outcome);
    EXPECT_EQ(**run.outcome, RunOutcome{RunOutcome::ShutDown{}});
    EXPECT_TRUE(transport().closed());
    EXPECT_FALSE(client->is_connected());
    EXPECT_TRUE(events->disconnects().empty());
    EXPECT_EQ(logs.count(Level::Info, "Disconnecting client intentionally."), 1u);
    // A second disconnect does nothing more.
    runtime.block_on(client->disconnect());
    EXPECT_EQ(logs.count(Level::Info, "Disconnecting client intentionally."), 1u);
    auto again = runtime.block_on(client->run());
    EXPECT_EQ(again, RunOutcome{RunOutcome::ShutDown{}});
}

TEST_F(ConnectedLifecycle, FramesAreCountedPerChunk) {
    auto chunk = server.frame(corvana_binary::NodeBuilder("ib").build());
    auto second = server.frame(corvana_binary::NodeBuilder("ib").build());
    chunk.insert(chunk.end(), second.begin(), second.end());
    const auto size = chunk.size();
    transport().receive(chunk);
    runtime.run_until_idle();
    EXPECT_EQ(client->connection_stats()->frames_received.load(), 2u);
    EXPECT_EQ(client->connection_stats()->bytes_received.load(), size);
    EXPECT_NE(client->connection_stats()->last_received.load(), 0u);
    shut_down();
}

TEST_F(ConnectedLifecycle, UndecryptableFrameEndsTheConnection) {
    auto garbage = std::vector<std::uint8_t>{0, 0, 20};
    garbage.resize(23, 0xAB);
    transport().receive(garbage);
    runtime.run_until_idle();
    EXPECT_FALSE(client->is_connected());
    ASSERT_EQ(events->disconnects().size(), 1u);
    const auto* read_error =
        std::get_if<TransportClose::ReadError>(&events->disconnects()[0].kind);
    ASSERT_NE(read_error, nullptr);
    // The next connection starts with fresh ciphers after a back-off.
    runtime.advance(2s);
    EXPECT_EQ(factory->attempts, 2u);
    EXPECT_TRUE(client->is_connected());
    shut_down();
}

}  // namespace
}  // namespace testing
}  // namespace corvana
