#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "client_fixture.hpp"
#include "corvana/client/lifecycle.hpp"
#include "corvana_binary/binary.hpp"
#include "corvana_http_client/http_client.hpp"
#include "whole_request_http.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "memory_transport.hpp"
#include "mivo_test_service/fake_service.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace corvana {

namespace testing {
namespace {

using corvana_runtime::log::Level;
using corvana_transport::TransportClose;
using mivo_test_service::LogCapture;
using namespace std::chrono_literals;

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

TEST_F(Lifecycle, SilentServerTimesOutTheHandshakeAndTheTransportIsClosed) {
    factory->script = {MemoryTransportFactory::Step::Open};
    auto run = start_run();
    ASSERT_EQ(factory->opened.size(), 1u);
    // The client hello went out; nothing comes back.
    EXPECT_EQ(factory->opened[0]->sent.size(), 1u);
    runtime.advance(20s);
    EXPECT_EQ(logs.count(Level::Debug,
                         "Transient connect failure, will retry: Timed out waiting for handshake "
                         "response"),
              1u);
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

// An HTTP client whose every request fails, as when the web host cannot be reached.
class UnreachableHttp final : public testing::WholeRequestHttp {
public:
    corvana_runtime::Task<
        std::expected<corvana_http_client::HttpResponse, corvana_http_client::HttpError>>
    execute(corvana_http_client::HttpRequest) override {
        co_return std::unexpected(corvana_http_client::HttpError{
            corvana_http_client::HttpError::Kind::Transport, "connection refused", {}});
    }
};

TEST(LifecycleVersion, FailedVersionLookupFailsTheAttemptAndClosesTheTransport) {
    corvana_runtime::TestRuntime runtime;
    corvana_runtime::time::install(runtime.time_provider());
    struct Case {
        std::string_view name;
        MemoryTransportFactory::Step transport;
    };
    const Case cases[] = {
        {"transport opened", MemoryTransportFactory::Step::Open},
        // Both failing: the version is examined first.
        {"transport refused", MemoryTransportFactory::Step::Refuse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto factory = std::make_shared<MemoryTransportFactory>(runtime);
        factory->script = {c.transport};
        // No stored version to fall back on.
        auto made = make_test_client(runtime, [&](ClientParts& parts) {
            auto device = *parts.persistence->device();
            device.app_version_primary = 0;
            device.app_version_secondary = 0;
            device.app_version_tertiary = 0;
            parts.persistence =
                std::make_shared<PersistenceManager>(device, parts.persistence->backend());
            parts.transport_factory = factory;
            parts.http = std::make_shared<UnreachableHttp>();
        });
        auto result = runtime.block_on(made.client->connect());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), "failed to resolve app version");
        ASSERT_TRUE(result.error().source());
        EXPECT_EQ(result.error().source()->to_string(), "Failed to fetch latest RuvevIdu version");
        EXPECT_FALSE(made.client->is_connecting());
        for (const auto& transport : factory->opened) {
            EXPECT_TRUE(transport->sent.empty()) << "no handshake byte goes out";
            EXPECT_TRUE(transport->closed());
        }
    }
    corvana_runtime::time::install(std::make_shared<corvana_runtime::SystemTime>());
}

TEST_F(Lifecycle, PauseWhileTheTransportOpensAbandonsTheAttempt) {
    factory->script = {MemoryTransportFactory::Step::Open};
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
    ASSERT_EQ(factory->opened.size(), 1u);
    // No handshake byte went out.
    EXPECT_TRUE(factory->opened[0]->sent.empty());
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

// The receive pipeline's drain as a script: what a commit does and what is left behind.
class ScriptedDrain final : public InboundHooks {
public:
    explicit ScriptedDrain(corvana_runtime::Runtime& runtime) : runtime_(runtime) {}

    corvana_runtime::Task<std::expected<std::size_t, corvana_runtime::Error>> commit_drain(
        Client&) override {
        ++commits;
        if (commit_hangs) co_await runtime_.sleep(1h);
        if (commit_fails) co_return std::unexpected(corvana_runtime::Error("disk full"));
        co_return std::size_t{2};
    }
    bool drain_has_entries(Client&) override { return entries_arrive; }
    std::size_t drop_drain_rest(Client&) override { return std::exchange(left_over, 0); }
    void reset_work_gauge(Client&) override { ++gauge_resets; }

    bool commit_hangs = false;
    bool commit_fails = false;
    bool entries_arrive = false;
    std::size_t left_over = 0;
    std::size_t commits = 0;
    std::size_t gauge_resets = 0;

private:
    corvana_runtime::Runtime& runtime_;
};

class Teardown : public ::testing::Test {
protected:
    Teardown() {
        corvana_runtime::time::install(runtime.time_provider());
        drain = std::make_shared<ScriptedDrain>(runtime);
        made = make_test_client(runtime, [&](ClientParts& parts) { parts.hooks.inbound = drain; });
        client = made.client;
    }
    ~Teardown() override {
        client.reset();
        made = {};
        runtime.run_until_idle();
        corvana_runtime::time::install(std::make_shared<corvana_runtime::SystemTime>());
    }

    corvana_runtime::TestRuntime runtime;
    LogCapture logs;
    std::shared_ptr<ScriptedDrain> drain;
    TestClient made;
    std::shared_ptr<Client> client;
};

constexpr std::string_view drop_for_uncommitted =
    "cleanup_connection_state: dropping unflushed Signal state for uncommitted drain entries; the "
    "server redelivers them";
constexpr std::string_view drop_on_timeout =
    "Timed out settling the inbound drain during teardown; dropping the dirty Signal cache so no "
    "rowless ratchet advance can persist";
constexpr std::string_view drop_late_entries =
    "cleanup_connection_state: dropping unflushed Signal state along with late uncommitted drain "
    "entries";

TEST_F(Teardown, DrainSettlementKeepsOrDropsSignalState) {
    struct Case {
        std::string_view name;
        bool fails;
        bool arrive;
        bool warning;
    };
    const Case cases[] = {
        {"committed and clean", false, false, false},
        {"commit failed", true, false, true},
        {"entries arrived meanwhile", false, true, true},
    };
    std::size_t drops = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drain->commit_fails = c.fails;
        drain->entries_arrive = c.arrive;
        runtime.block_on(client->teardown_connection());
        if (c.warning) ++drops;
        EXPECT_EQ(logs.count(Level::Warn, drop_for_uncommitted), drops);
    }
    EXPECT_EQ(logs.count(Level::Warn, drop_on_timeout), 0u);
    EXPECT_EQ(drain->commits, 3u);
    EXPECT_EQ(drain->gauge_resets, 3u);
}

TEST_F(Teardown, SlowDrainIsAbandonedAfterFiveSeconds) {
    drain->commit_hangs = true;
    bool done = false;
    auto task = [](std::shared_ptr<Client> c, bool* flag) -> corvana_runtime::Task<void> {
        co_await c->teardown_connection();
        *flag = true;
    };
    runtime.spawn_detached(task(client, &done));
    runtime.advance(4999ms);
    EXPECT_FALSE(done);
    runtime.advance(1ms);
    EXPECT_TRUE(done);
    EXPECT_EQ(logs.count(Level::Warn, drop_on_timeout), 1u);
}

TEST_F(Teardown, LateDrainEntriesAreDroppedWithTheirSignalState) {
    drain->left_over = 3;
    runtime.block_on(client->teardown_connection());
    EXPECT_EQ(logs.count(Level::Debug,
                         "Dropping 3 uncommitted inbound messages; the server will redeliver them"),
              1u);
    EXPECT_EQ(logs.count(Level::Warn, drop_late_entries), 1u);
}

TEST_F(Teardown, RepeatedTeardownFindsNothingLeft) {
    const auto generation = client->connection_generation();
    auto signal = client->connection_shutdown_signal();
    runtime.block_on(client->teardown_connection());
    runtime.block_on(client->teardown_connection());
    EXPECT_EQ(client->connection_generation(), generation + 2);
    EXPECT_TRUE(signal->has_fired());
    EXPECT_FALSE(client->is_connected());
    EXPECT_FALSE(client->is_logged_in());
    EXPECT_EQ(logs.count(Level::Warn, drop_late_entries), 0u);
    EXPECT_EQ(logs.count(Level::Warn, "Transport close did not finish in 2s; abandoning the socket"),
              0u);
}

TEST_F(Teardown, ForcedReconnectCommitsTheDrainWithinTwoSeconds) {
    drain->commit_hangs = true;
    bool done = false;
    auto task = [](std::shared_ptr<Client> c, bool* flag) -> corvana_runtime::Task<void> {
        co_await c->reconnect_after_expected_disconnect();
        *flag = true;
    };
    auto signal = client->connection_shutdown_signal();
    runtime.spawn_detached(task(client, &done));
    runtime.advance(1999ms);
    EXPECT_FALSE(done);
    EXPECT_TRUE(client->expects_disconnect());
    runtime.advance(1ms);
    EXPECT_TRUE(done);
    EXPECT_EQ(logs.count(Level::Warn,
                         "Timed out committing the inbound drain batch during teardown; leaving "
                         "entries for redelivery"),
              1u);
    // With no transport in its slot the connection is still told to end.
    EXPECT_TRUE(signal->has_fired());
}

// A client connected to the scripted service.
class ConnectedLifecycle : public ::testing::Test {
protected:
    ConnectedLifecycle() {
        corvana_runtime::time::install(runtime.time_provider());
        service = mivo_test_service::FakeService::create(runtime);
        made = make_test_client(runtime, [&](ClientParts& parts) {
            parts.transport_factory = service->transport_factory();
            parts.server_root_key = service->root_key();
            parts.version_override = corvana_core::version::AppVersion{2, 3000, 1};
        });
        client = made.client;
        events = std::make_shared<EventLog>();
        client->event_bus()->subscribe(corvana_core::KindMask::all(), events);
        auto task = [](std::shared_ptr<Client> c,
                       std::shared_ptr<std::optional<RunOutcome>> out) -> corvana_runtime::Task<void> {
            *out = co_await c->run();
        };
        runtime.spawn_detached(task(client, outcome));
        runtime.run_until_idle();
    }
    ~ConnectedLifecycle() override {
        client.reset();
        made = {};
        runtime.run_until_idle();
        corvana_runtime::time::install(std::make_shared<corvana_runtime::SystemTime>());
    }
    void shut_down() {
        runtime.block_on(client->disconnect());
        runtime.run_until_idle();
    }

    corvana_runtime::TestRuntime runtime;
    LogCapture logs;
    std::shared_ptr<mivo_test_service::FakeService> service;
    TestClient made;
    std::shared_ptr<Client> client;
    std::shared_ptr<EventLog> events;
    std::shared_ptr<std::optional<RunOutcome>> outcome =
        std::make_shared<std::optional<RunOutcome>>();
};

TEST_F(ConnectedLifecycle, ConnectInstallsTheConnection) {
    EXPECT_TRUE(service->is_connected());
    EXPECT_EQ(service->connection(0).pattern, mivo_test_service::NoisePattern::Xx);
    EXPECT_TRUE(client->is_connected());
    EXPECT_FALSE(client->is_connecting());
    EXPECT_EQ(logs.count(Level::Debug, "Starting message processing loop..."), 1u);
    EXPECT_TRUE(service->violations().empty());
    shut_down();
}

TEST_F(ConnectedLifecycle, ServerClosesAreReportedAndLeadToABackoff) {
    using mivo_test_service::Drop;
    struct Case {
        Drop drop;
        Level level;
        std::string text;
        TransportClose reported;
    };
    const Case cases[] = {
        {Drop::close(1000, "bye"), Level::Info,
         "Connection closed by server (server close frame (code 1000: bye)); reconnecting.",
         TransportClose{TransportClose::ServerClose{1000, "bye"}}},
        {Drop::stream_end(), Level::Info,
         "Connection closed by server (stream ended (EOF)); reconnecting.",
         TransportClose{TransportClose::StreamEnded{}}},
        {Drop::close(4000), Level::Warn,
         "Transport disconnected: server close frame (code 4000); reconnecting.",
         TransportClose{TransportClose::ServerClose{4000, ""}}},
        {Drop::reset_mid_frame(), Level::Warn,
         "Transport disconnected: read error: Connection reset by peer; reconnecting.",
         TransportClose{TransportClose::ReadError{"Connection reset by peer"}}},
    };
    std::size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto generation = client->connection_generation();
        service->drop(c.drop);
        runtime.run_until_idle();
        EXPECT_EQ(logs.count(c.level, c.text), 1u);
        ASSERT_EQ(events->disconnects().size(), index + 1);
        EXPECT_EQ(events->disconnects().back(), c.reported);
        EXPECT_EQ(client->connection_generation(), generation + 1);
        EXPECT_FALSE(client->is_connected());
        // An unexpected end waits before the next attempt.
        EXPECT_EQ(service->connection_count(), index + 1);
        runtime.advance(5s);
        EXPECT_EQ(service->connection_count(), index + 2);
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
    EXPECT_EQ(service->connection_count(), 2u);
    EXPECT_EQ(service->connection(0).end, mivo_test_service::ConnectionRecord::End::ClientClosed);
    EXPECT_TRUE(client->is_connected());
    EXPECT_EQ(client->reconnect_failures(), 0u);
    shut_down();
}

TEST_F(ConnectedLifecycle, PauseDropsTheConnectionQuietly) {
    runtime.block_on(client->pause());
    runtime.run_until_idle();
    EXPECT_FALSE(client->is_connected());
    EXPECT_TRUE(events->disconnects().empty());
    runtime.advance(1h);
    EXPECT_EQ(service->connection_count(), 1u);
    EXPECT_EQ(logs.count(Level::Info, "Session paused; not connecting until resumed."), 1u);
    shut_down();
}

TEST_F(ConnectedLifecycle, DisconnectEndsTheRunForGood) {
    shut_down();
    ASSERT_TRUE(*outcome);
    EXPECT_EQ(**outcome, RunOutcome{RunOutcome::ShutDown{}});
    EXPECT_EQ(service->connection(0).end, mivo_test_service::ConnectionRecord::End::ClientClosed);
    EXPECT_FALSE(client->is_connected());
    EXPECT_TRUE(events->disconnects().empty());
    EXPECT_EQ(logs.count(Level::Info, "Disconnecting client intentionally."), 1u);
    // A second disconnect does nothing more, and no run starts again.
    runtime.block_on(client->disconnect());
    EXPECT_EQ(logs.count(Level::Info, "Disconnecting client intentionally."), 1u);
    auto again = runtime.block_on(client->run());
    EXPECT_EQ(again, RunOutcome{RunOutcome::ShutDown{}});
    EXPECT_EQ(service->connection_count(), 1u);
}

TEST_F(ConnectedLifecycle, FramesAreCountedPerChunk) {
    using mivo_test_service::stanzas::element;
    auto& stats = *client->connection_stats();
    const auto bytes_before = stats.bytes_received.load();
    const auto frames_before = stats.frames_received.load();
    ASSERT_TRUE(service->send_burst({element("presence"), element("presence"), element("presence")}));
    runtime.run_until_idle();
    EXPECT_EQ(stats.frames_received.load(), frames_before + 3);
    EXPECT_GT(stats.bytes_received.load(), bytes_before);
    EXPECT_NE(stats.last_received.load(), 0u);
    EXPECT_EQ(stats.last_keepalive_probe.load(), 0u);
    shut_down();
}

TEST_F(ConnectedLifecycle, UndecryptableFrameEndsTheConnection) {
    std::vector<std::uint8_t> garbage{0, 0, 20};
    garbage.resize(23, 0xAB);
    ASSERT_TRUE(service->send_raw(garbage));
    runtime.run_until_idle();
    EXPECT_FALSE(client->is_connected());
    ASSERT_EQ(events->disconnects().size(), 1u);
    const auto* read_error =
        std::get_if<TransportClose::ReadError>(&events->disconnects()[0].kind);
    ASSERT_NE(read_error, nullptr);
    // The next connection starts with fresh ciphers after a back-off.
    runtime.advance(2s);
    EXPECT_EQ(service->connection_count(), 2u);
    EXPECT_TRUE(client->is_connected());
    shut_down();
}

TEST(LifecycleConnection, DrivenWithoutRunHoldsTheRunningFlag) {
    corvana_runtime::TestRuntime runtime;
    corvana_runtime::time::install(runtime.time_provider());
    LogCapture logs;
    auto service = mivo_test_service::FakeService::create(runtime);
    auto made = make_test_client(runtime, [&](ClientParts& parts) {
        parts.transport_factory = service->transport_factory();
        parts.server_root_key = service->root_key();
        parts.version_override = corvana_core::version::AppVersion{2, 3000, 1};
    });
    auto client = made.client;
    auto connection = runtime.block_on(client->connect());
    ASSERT_TRUE(connection) << connection.error().to_string();
    EXPECT_TRUE(client->is_connected());
    EXPECT_FALSE(client->is_running());

    std::optional<ConnectionEnd> end;
    auto reading = [](Connection c, std::optional<ConnectionEnd>* out) -> corvana_runtime::Task<void> {
        *out = co_await Connection::read_until_disconnected(std::move(c));
    };
    runtime.spawn_detached(reading(std::move(*connection), &end));
    runtime.run_until_idle();
    EXPECT_TRUE(client->is_running());
    EXPECT_FALSE(end);

    service->drop(mivo_test_service::Drop::close(4001, "gone"));
    runtime.run_until_idle();
    ASSERT_TRUE(end);
    const TransportClose gone{TransportClose::ServerClose{std::uint16_t{4001}, "gone"}};
    EXPECT_EQ(end->reason, gone);
    EXPECT_FALSE(end->disconnect_cause);
    EXPECT_FALSE(client->is_running());
    EXPECT_FALSE(client->is_connected());
    // Nobody reconnects: no run loop drives the client.
    runtime.advance(1h);
    EXPECT_EQ(service->connection_count(), 1u);

    client.reset();
    made = {};
    runtime.run_until_idle();
    corvana_runtime::time::install(std::make_shared<corvana_runtime::SystemTime>());
}

TEST(LifecycleHandshake, LinkedDeviceResumesWithIkAndFallsBackToXxAfterACryptoFailure) {
    using mivo_test_service::HandshakeAnswer;
    using mivo_test_service::NoisePattern;
    corvana_runtime::TestRuntime runtime;
    corvana_runtime::time::install(runtime.time_provider());
    LogCapture logs;
    auto service = mivo_test_service::FakeService::create(runtime);
    auto made = make_test_client(runtime, [&](ClientParts& parts) {
        auto device = *parts.persistence->device();
        device.pn = corvana_binary::Jid("15550001", corvana_binary::JidServer::Pn, 0, 3);
        parts.persistence = std::make_shared<PersistenceManager>(device, parts.persistence->backend());
        parts.transport_factory = service->transport_factory();
        parts.server_root_key = service->root_key();
        parts.version_override = corvana_core::version::AppVersion{2, 3000, 1};
    });
    auto client = made.client;
    auto running = [](std::shared_ptr<Client> c) -> corvana_runtime::Task<void> {
        co_await c->run();
    };
    runtime.spawn_detached(running(client));
    runtime.run_until_idle();

    // The first connection learns the server's chain with a full handshake.
    ASSERT_EQ(service->connection_count(), 1u);
    EXPECT_EQ(service->connection(0).pattern, NoisePattern::Xx);
    EXPECT_TRUE(client->persistence()->device()->server_cert_chain);

    // The next one resumes with it.
    service->drop(mivo_test_service::Drop::close(1000));
    runtime.advance(2s);
    ASSERT_EQ(service->connection_count(), 2u);
    EXPECT_EQ(service->connection(1).pattern, NoisePattern::Ik);
    EXPECT_TRUE(client->is_connected());

    // A resumed reply that cannot be opened forgets the chain; the attempt after it is a full one.
    service->queue_handshake(HandshakeAnswer::Corrupt);
    service->drop(mivo_test_service::Drop::close(1000));
    runtime.advance(2s);
    EXPECT_EQ(service->connection_count(), 3u);
    EXPECT_EQ(client->ik_failures(), 1u);
    EXPECT_FALSE(client->persistence()->device()->server_cert_chain);
    EXPECT_EQ(logs.count(Level::Error,
                         "Failed to connect: Core handshake error: Noise protocol error: AES-GCM "
                         "decryption failed. Will retry..."),
              1u);
    runtime.advance(3s);
    ASSERT_EQ(service->connection_count(), 4u);
    EXPECT_EQ(service->connection(3).pattern, NoisePattern::Xx);
    EXPECT_EQ(client->ik_failures(), 0u);
    EXPECT_TRUE(client->is_connected());

    runtime.block_on(client->disconnect());
    client.reset();
    made = {};
    runtime.run_until_idle();
    corvana_runtime::time::install(std::make_shared<corvana_runtime::SystemTime>());
}

}  // namespace
}  // namespace testing
}  // namespace corvana
