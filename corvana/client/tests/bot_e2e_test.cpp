// A `Bot` end to end: built as an application builds it, run against the scripted service, first
// over the in-memory transport in virtual time, then over real ws and wss sockets.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvana/bot/bot.hpp"
#include "event_recorder.hpp"
#include "corvana/client/lifecycle.hpp"
#include "corvana_runtime/default_runtime.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "corvana_runtime/time.hpp"
#include "corvana_transport/websocket.hpp"
#include "mivo_test_service/fake_service.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "mivo_test_service/memory_backend.hpp"
#include "mivo_test_service/tls_test_authority.hpp"
#include "mivo_test_service/websocket_bridge.hpp"
#include "mivo_test_service/websocket_test_server.hpp"

namespace corvana::bot {
namespace {

using corvana_runtime::Task;
using corvana_runtime::log::Level;
using corvana_transport::TransportClose;
using mivo_test_service::ConnectionRecord;
using mivo_test_service::Drop;
using mivo_test_service::FakeService;
using mivo_test_service::LogCapture;
using mivo_test_service::MemoryBackend;
using mivo_test_service::NoisePattern;
using namespace std::chrono_literals;

const corvana_core::version::AppVersion test_version{2, 3000, 1};

std::vector<TransportClose> disconnects(const testing::EventRecorder& events) {
    std::vector<TransportClose> out;
    for (const auto& d : events.all<corvana_core::event::Disconnected>()) out.push_back(d.reason);
    return out;
}

Task<void> run_client(std::shared_ptr<Client> client,
                      std::shared_ptr<std::optional<RunOutcome>> outcome) {
    *outcome = co_await client->run();
}

// A device already linked to an account: its logins name the account, and it resumes with IK once
// it has the service's chain.
corvana_binary::Jid account_pn() {
    return corvana_binary::Jid("15550001", corvana_binary::JidServer::Pn, 0, 3);
}
corvana_binary::Jid account_lid() {
    return corvana_binary::Jid("208807", corvana_binary::JidServer::Lid, 0, 3);
}

corvana_core::Device linked_device() {
    auto device = corvana_core::Device::generate();
    device.pn = account_pn();
    return device;
}

// The service expects the linked account's logins and names its LID in "success".
mivo_test_service::ServiceOptions service_options() {
    mivo_test_service::ServiceOptions options;
    options.account = account_pn();
    options.account_lid = account_lid();
    return options;
}

// ---- in memory, virtual time

class BotEndToEnd : public ::testing::Test {
  protected:
    BotEndToEnd() { corvana_runtime::time::install(runtime->time_provider()); }
    ~BotEndToEnd() override {
        if (bot) {
            runtime->block_on(bot->client()->disconnect());
            runtime->run_until_idle();
        }
        bot.reset();
        runtime->run_until_idle();
        corvana_runtime::time::install(std::make_shared<corvana_runtime::SystemTime>());
    }

    void start(std::optional<corvana_core::Device> device = std::nullopt) {
        if (device) backend->device = std::move(*device);
        ClientBuilder client;
        client.version_override(test_version).server_root_key(service->root_key());
        BotBuilder builder;
        builder.runtime(runtime)
            .store(backend)
            .transport_factory(service->transport_factory())
            .client_builder(std::move(client))
            .event_handler(events, corvana_core::KindMask::all());
        auto built = runtime->block_on(std::move(builder).build());
        ASSERT_TRUE(built) << built.error().to_string();
        bot.emplace(std::move(*built));
        runtime->spawn_detached(run_client(bot->client(), outcome));
        runtime->run_until_idle();
    }

    const std::shared_ptr<Client>& client() const { return bot->client(); }

    // Advances virtual time in small steps until the service has seen `count` connections.
    bool advance_until_connections(std::size_t count, std::chrono::seconds limit) {
        for (auto waited = 0ms; waited < limit; waited += 100ms) {
            if (service->connection_count() >= count) return true;
            runtime->advance(100ms);
        }
        return service->connection_count() >= count;
    }

    std::shared_ptr<corvana_runtime::TestRuntime> runtime =
        std::make_shared<corvana_runtime::TestRuntime>();
    LogCapture logs;
    std::shared_ptr<FakeService> service = FakeService::create(*runtime, service_options());
    std::shared_ptr<MemoryBackend> backend = std::make_shared<MemoryBackend>();
    std::shared_ptr<testing::EventRecorder> events = std::make_shared<testing::EventRecorder>();
    std::optional<Bot> bot;
    std::shared_ptr<std::optional<RunOutcome>> outcome =
        std::make_shared<std::optional<RunOutcome>>();
};

TEST_F(BotEndToEnd, AFreshBotRegistersAndIsShownPairingCodes) {
    // An unlinked device is not logged in; the service asks it to show codes instead.
    service->set_login(mivo_test_service::LoginAnswer::nothing());
    start();
    ASSERT_EQ(service->connection_count(), 1u);
    const auto first = service->connection(0);
    EXPECT_EQ(first.pattern, NoisePattern::Xx);
    ASSERT_TRUE(first.login);
    EXPECT_TRUE(first.login->registration_data);
    EXPECT_FALSE(first.login->user_number);
    EXPECT_TRUE(client()->is_connected());
    EXPECT_FALSE(client()->is_logged_in());

    const auto id = service->send_pair_device({"ref-one", "ref-two"});
    runtime->run_until_idle();
    const auto answer = service->answer_to(id);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->attr_text("type"), "result");
    EXPECT_EQ(events->count(corvana_core::EventKind::PairingQrCode), 1u);
    EXPECT_TRUE(service->violations().empty()) << service->violations().front();
}

TEST_F(BotEndToEnd, ALinkedBotLogsInAndAnswersTheServersPing) {
    start(linked_device());
    // The service ends the (empty) offline delivery; the post-login work waits for it.
    service->send(mivo_test_service::stanzas::ib(
        {mivo_test_service::stanzas::element("offline", {{"count", "0"}})}));
    runtime->run_until_idle();
    EXPECT_TRUE(client()->is_logged_in());
    EXPECT_EQ(client()->login_lid(), account_lid());
    // The post-login work has run and told the application.
    EXPECT_EQ(events->count(corvana_core::EventKind::Connected), 1u);
    EXPECT_EQ(logs.count(Level::Info,
                         fmt::format("Successfully authenticated with RuvevIdu servers! (gen={})",
                                     client()->connection_generation())),
              1u);

    const auto id = service->send_ping();
    runtime->run_until_idle();
    const auto pong = service->answer_to(id);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->attr_text("type"), "result");
    EXPECT_TRUE(client()->is_connected());
    EXPECT_TRUE(service->violations().empty()) << service->violations().front();
}

TEST_F(BotEndToEnd, KeepalivePingsAreAnsweredAndUnansweredOnesForceAReconnect) {
    start(linked_device());
    ASSERT_TRUE(client()->is_logged_in());

    // A silent connection is pinged 15 to 30 s after it came up; the service answers.
    runtime->advance(31s);
    const auto pings = service->iqs("w:p", "get");
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0].children(), nullptr);
    EXPECT_EQ(pings[0].attr_text("to"), mivo_test_service::stanzas::service_jid().to_string());
    EXPECT_EQ(logs.count(Level::Debug, "Sending keepalive ping"), 1u);
    EXPECT_TRUE(client()->is_connected());

    // The service stops answering: the keepalive gives the connection up (after the third
    // unanswered ping, or earlier by the watchdog) and the bot comes back on a new one, logged in.
    service->on_iq("w:p", "get", mivo_test_service::IqAnswer::never());
    ASSERT_TRUE(advance_until_connections(2, 300s));
    runtime->run_until_idle();
    std::size_t forced = 0;
    for (const auto& line : logs.lines()) {
        forced +=
            line.starts_with("warning Client/Keepalive: ") && line.ends_with("forcing reconnect.");
    }
    EXPECT_EQ(forced, 1u);
    EXPECT_EQ(service->connection(0).end, ConnectionRecord::End::ClientClosed);
    EXPECT_TRUE(client()->is_logged_in());
    // An expected reconnect is not reported to the application as a lost connection.
    EXPECT_TRUE(disconnects(*events).empty());

    // The new connection has a keepalive of its own, answered again.
    service->clear_iq_rules();
    const auto before = service->iqs("w:p", "get").size();
    runtime->advance(31s);
    EXPECT_EQ(service->iqs("w:p", "get").size(), before + 1);
    EXPECT_EQ(service->connection_count(), 2u);
    EXPECT_TRUE(service->violations().empty()) << service->violations().front();
}

TEST_F(BotEndToEnd, SurvivesEveryKindOfDropAndReconnectsAfterABackoff) {
    start(linked_device());
    ASSERT_TRUE(service->is_connected());
    ASSERT_TRUE(client()->is_logged_in());
    struct Case {
        const char* name;
        Drop drop;
        TransportClose reported;
    };
    const Case cases[] = {
        {"close frame", Drop::close(1000, "bye"),
         TransportClose{TransportClose::ServerClose{1000, "bye"}}},
        {"stream end", Drop::stream_end(), TransportClose{TransportClose::StreamEnded{}}},
        {"close frame with an error code", Drop::close(4000),
         TransportClose{TransportClose::ServerClose{4000, ""}}},
        {"reset mid-frame", Drop::reset_mid_frame(),
         TransportClose{TransportClose::ReadError{"Connection reset by peer"}}},
    };
    std::size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service->drop(c.drop);
        runtime->run_until_idle();
        EXPECT_FALSE(client()->is_connected());
        ASSERT_EQ(disconnects(*events).size(), index + 1);
        EXPECT_EQ(disconnects(*events).back(), c.reported);
        // Nothing happens until the back-off has passed.
        EXPECT_EQ(service->connection_count(), index + 1);
        ASSERT_TRUE(advance_until_connections(index + 2, 5s));
        runtime->run_until_idle();
        EXPECT_TRUE(client()->is_connected());
        EXPECT_TRUE(client()->is_logged_in());
        EXPECT_TRUE(service->is_connected());
        const auto record = service->connection(index + 1);
        ASSERT_TRUE(record.login);
        EXPECT_EQ(record.login->user_number, 15550001u);
        // The first connection learnt the service's chain; every later one resumes with it.
        EXPECT_EQ(record.pattern, NoisePattern::Ik);
        ++index;
    }
    EXPECT_EQ(service->connection(0).pattern, NoisePattern::Xx);
    EXPECT_TRUE(service->violations().empty());
}

TEST_F(BotEndToEnd, StopsCleanlyAndStaysStopped) {
    start(linked_device());
    runtime->block_on(client()->disconnect());
    runtime->run_until_idle();
    ASSERT_TRUE(*outcome);
    EXPECT_EQ(**outcome, RunOutcome{RunOutcome::ShutDown{}});
    EXPECT_EQ(service->connection(0).end, ConnectionRecord::End::ClientClosed);
    EXPECT_FALSE(client()->is_connected());
    EXPECT_TRUE(disconnects(*events).empty());
    // No reconnect, however long the wait.
    runtime->advance(1h);
    EXPECT_EQ(service->connection_count(), 1u);
    EXPECT_TRUE(service->violations().empty());
}

// ---- over real sockets

enum class Security { Plain, Tls };

class BotOverWebSocket : public ::testing::TestWithParam<Security> {
  protected:
    BotOverWebSocket()
        : server_(options(GetParam(), authority_)),
          service_(FakeService::create(*runtime_, service_options())),
          bridge_(server_, service_, *runtime_) {}
    ~BotOverWebSocket() override {
        if (bot_) runtime_->block_on(bot_->client()->disconnect());
        bot_.reset();
        // Work still on the pools (a pre-key batch being generated) must not outlive the test.
        runtime_->shutdown();
    }

    static mivo_test_service::WebSocketServerOptions options(
        Security security, const mivo_test_service::TlsTestAuthority& authority) {
        mivo_test_service::WebSocketServerOptions options;
        if (security == Security::Tls) options.tls = authority.issue_server({"127.0.0.1"});
        return options;
    }

    Bot& start(corvana_core::Device device) {
        backend_->device = std::move(device);
        corvana_transport::WebSocketOptions ws;
        ws.url = server_.url();
        ws.origin = "https://web.example.test";
        ws.tls.extra_roots_pem = authority_.root_pem();
        ClientBuilder client;
        client.version_override(test_version).server_root_key(service_->root_key());
        BotBuilder builder;
        builder.runtime(runtime_)
            .store(backend_)
            .transport_factory(
                std::make_shared<corvana_transport::WebSocketTransportFactory>(runtime_, ws))
            .client_builder(std::move(client))
            .event_handler(events_, corvana_core::KindMask::all());
        auto built = runtime_->block_on(std::move(builder).build());
        EXPECT_TRUE(built) << built.error().to_string();
        bot_.emplace(std::move(*built));
        runtime_->spawn_detached(run_client(bot_->client(), outcome_));
        return *bot_;
    }

    // Waits in real time, at most the fixture's patience, for `done`.
    template <class Done>
    bool eventually(Done done) {
        const auto limit = std::chrono::steady_clock::now() + mivo_test_service::patience;
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Declared first so that it goes last.
    std::shared_ptr<corvana_runtime::DefaultRuntime> runtime_ =
        std::make_shared<corvana_runtime::DefaultRuntime>(2, 2);
    mivo_test_service::TlsTestAuthority authority_;
    mivo_test_service::WebSocketTestServer server_;
    std::shared_ptr<FakeService> service_;
    mivo_test_service::WebSocketBridge bridge_;
    std::shared_ptr<MemoryBackend> backend_ = std::make_shared<MemoryBackend>();
    std::shared_ptr<testing::EventRecorder> events_ = std::make_shared<testing::EventRecorder>();
    std::optional<Bot> bot_;
    std::shared_ptr<std::optional<RunOutcome>> outcome_ =
        std::make_shared<std::optional<RunOutcome>>();
};

TEST_P(BotOverWebSocket, ConnectsHandshakesAndLogsIn) {
    auto& bot = start(linked_device());
    ASSERT_TRUE(eventually([&] { return bot.client()->is_logged_in(); }));
    EXPECT_EQ(bot.client()->login_lid(), account_lid());
    const auto record = service_->connection(0);
    EXPECT_EQ(record.pattern, NoisePattern::Xx);
    ASSERT_TRUE(record.login);
    EXPECT_EQ(record.login->user_number, 15550001u);
    EXPECT_EQ(record.login->device, 3u);
    EXPECT_TRUE(service_->violations().empty()) << service_->violations().front();

    // A close frame from the service over the socket; the bot comes back on a new connection.
    service_->drop(Drop::close(1000, "bye"));
    ASSERT_TRUE(
        eventually([&] { return service_->connection_count() == 2 && service_->is_connected(); }));
    ASSERT_TRUE(eventually([&] { return bot.client()->is_logged_in(); }));
    ASSERT_EQ(disconnects(*events_).size(), 1u);
    // Under load the reading loop can end on the connection's own shutdown before the close
    // frame's event is taken; the reason is then unknown. The reconnect is what matters here.
    const auto reason = disconnects(*events_)[0];
    EXPECT_TRUE(reason == (TransportClose{TransportClose::ServerClose{1000, "bye"}}) ||
                reason == TransportClose{TransportClose::Unknown{}})
        << reason.to_string();
    EXPECT_EQ(service_->connection(1).pattern, NoisePattern::Ik);

    runtime_->block_on(bot.client()->disconnect());
    ASSERT_TRUE(eventually([&] { return outcome_->has_value(); }));
    EXPECT_EQ(**outcome_, RunOutcome{RunOutcome::ShutDown{}});
    EXPECT_TRUE(eventually(
        [&] { return service_->connection(1).end == ConnectionRecord::End::ClientClosed; }));
    EXPECT_EQ(bridge_.connections(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Security, BotOverWebSocket,
                         ::testing::Values(Security::Plain, Security::Tls),
                         [](const ::testing::TestParamInfo<Security>& info) {
                             return info.param == Security::Plain ? "Ws" : "Wss";
                         });

}  // namespace
}  // namespace corvana::bot
