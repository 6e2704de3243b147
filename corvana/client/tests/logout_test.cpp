// Logging out: the unlink request the service receives, the logged-out event and the final
// disconnect, with and without a connection, and when the service refuses the request.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "client_fixture.hpp"
#include "event_recorder.hpp"
#include "corvana/client/lifecycle.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "mivo_test_service/fake_service.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace corvana::testing {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_runtime::log::Level;
using mivo_test_service::IqAnswer;
using mivo_test_service::LogCapture;
using namespace std::chrono_literals;

class Logout : public ::testing::Test {
  protected:
    const Jid own{"15550001", JidServer::Pn, 0, 3};

    Logout() {
        corvana_runtime::time::install(runtime.time_provider());
        service = mivo_test_service::FakeService::create(runtime, {.account = own});
        made = make_test_client(runtime, [&](ClientParts& parts) {
            parts.transport_factory = service->transport_factory();
            parts.server_root_key = service->root_key();
            parts.version_override = corvana_core::version::AppVersion{2, 3000, 1};
        });
        made.persistence->apply(corvana_core::DeviceChange{corvana_core::DeviceChange::SetPn{own}});
        client = made.client;
        client->event_bus()->subscribe(corvana_core::KindMask::all(), events);
    }
    ~Logout() override {
        client.reset();
        made = {};
        runtime.run_until_idle();
        corvana_runtime::time::install(std::make_shared<corvana_runtime::SystemTime>());
    }

    void run() {
        auto task = [](std::shared_ptr<Client> c, std::shared_ptr<std::optional<RunOutcome>> out)
            -> corvana_runtime::Task<void> { *out = co_await c->run(); };
        runtime.spawn_detached(task(client, outcome));
        runtime.run_until_idle();
        ASSERT_TRUE(client->is_connected());
    }
    void log_out() {
        runtime.block_on(client->logout());
        runtime.run_until_idle();
    }
    // The client is shut down for good: no further run starts on it.
    void expect_disconnected_for_good() {
        EXPECT_FALSE(client->is_connected());
        EXPECT_FALSE(client->auto_reconnect());
        EXPECT_EQ(logs.count(Level::Info, "Disconnecting client intentionally."), 1u);
        auto again = runtime.block_on(client->run());
        EXPECT_EQ(again, RunOutcome{RunOutcome::ShutDown{}});
    }
    void expect_one_logged_out_event() {
        const auto logged_out = events->all<corvana_core::event::LoggedOut>();
        ASSERT_EQ(logged_out.size(), 1u);
        ASSERT_TRUE(logged_out[0].info);
        ASSERT_TRUE(logged_out[0].info->reason);
        EXPECT_EQ(logged_out[0].info->reason->kind(),
                  corvana_core::ConnectFailureReason::Kind::LoggedOut);
        EXPECT_FALSE(logged_out[0].info->on_connect);
        EXPECT_FALSE(logged_out[0].info->stanza);
        EXPECT_FALSE(logged_out[0].info->message);
    }

    // Sends an unlink request of our own making; the violations the service then records.
    std::size_t unlink_violations(const Jid& jid, std::string_view reason) {
        std::vector<corvana_binary::Node> children;
        children.push_back(corvana_binary::NodeBuilder("remove-companion-device")
                               .attr_jid("jid", jid)
                               .attr("reason", reason)
                               .build());
        auto query = corvana_core::InfoQuery::set(
            "md", mivo_test_service::stanzas::service_jid(),
            corvana_binary::NodeContent{corvana_binary::NodeContent::Nodes{std::move(children)}});
        auto task = [](std::shared_ptr<Client> c,
                       corvana_core::InfoQuery q) -> corvana_runtime::Task<void> {
            auto answer = co_await c->send_iq_node(std::move(q));
            (void)answer;
        };
        runtime.spawn_detached(task(client, std::move(query)));
        runtime.run_until_idle();
        const auto violations = service->violations();
        for (const auto& v : violations)
            EXPECT_NE(v.find("malformed remove-companion-device request"), std::string::npos) << v;
        runtime.block_on(client->disconnect());
        runtime.run_until_idle();
        return violations.size();
    }

    corvana_runtime::TestRuntime runtime;
    LogCapture logs;
    std::shared_ptr<mivo_test_service::FakeService> service;
    TestClient made;
    std::shared_ptr<Client> client;
    std::shared_ptr<testing::EventRecorder> events = std::make_shared<testing::EventRecorder>();
    std::shared_ptr<std::optional<RunOutcome>> outcome =
        std::make_shared<std::optional<RunOutcome>>();
};

TEST_F(Logout, ConnectedUnlinksTheDeviceThenReportsAndDisconnects) {
    run();
    log_out();
    // The service checked the request field by field; it saw exactly one and no violation.
    EXPECT_TRUE(service->violations().empty());
    const auto sent = service->iqs("md", "set");
    ASSERT_EQ(sent.size(), 1u);
    const auto* remove = sent[0].child_by_tag("remove-companion-device");
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->attr_text("jid"), own.to_string());
    EXPECT_EQ(remove->attr_text("reason"), "user_initiated");
    EXPECT_EQ(logs.count(Level::Warn, "Failed to send logout IQ"), 0u);
    expect_one_logged_out_event();
    ASSERT_TRUE(*outcome);
    EXPECT_EQ(**outcome, RunOutcome{RunOutcome::ShutDown{}});
    EXPECT_EQ(service->connection(0).end, mivo_test_service::ConnectionRecord::End::ClientClosed);
    expect_disconnected_for_good();
}

TEST_F(Logout, ARefusedRequestIsLoggedAndTheLogoutGoesOn) {
    run();
    service->on_iq("md", "set", IqAnswer::error(500, "internal"));
    log_out();
    EXPECT_EQ(service->iqs("md", "set").size(), 1u);
    EXPECT_EQ(logs.count(Level::Warn,
                         "Failed to send logout IQ: received a server error response: code=500, "
                         "text='internal'"),
              1u);
    expect_one_logged_out_event();
    expect_disconnected_for_good();
}

TEST_F(Logout, AnUnansweredRequestGivesUpAfterItsOwnLimit) {
    run();
    service->on_iq("md", "set", IqAnswer::never());
    auto task = [](std::shared_ptr<Client> c) -> corvana_runtime::Task<void> {
        co_await c->logout();
    };
    runtime.spawn_detached(task(client));
    runtime.run_until_idle();
    EXPECT_TRUE(events->all<corvana_core::event::LoggedOut>().empty());
    runtime.advance(3s);
    runtime.run_until_idle();
    EXPECT_EQ(logs.count(Level::Warn, "Failed to send logout IQ: IQ request timed out"), 1u);
    expect_one_logged_out_event();
    expect_disconnected_for_good();
}

TEST_F(Logout, TheServiceRefusesAnUnlinkRequestThatIsNotExact) {
    run();
    EXPECT_EQ(unlink_violations(own, "other"), 1u);
}

TEST_F(Logout, TheServiceRefusesAnUnlinkRequestForAnotherDevice) {
    run();
    EXPECT_EQ(unlink_violations(Jid("15550001", JidServer::Pn, 0, 4), "user_initiated"), 1u);
}

TEST_F(Logout, WithoutAConnectionNothingIsSentButTheEventAndDisconnectFollow) {
    log_out();
    EXPECT_EQ(service->connection_count(), 0u);
    expect_one_logged_out_event();
    expect_disconnected_for_good();
}

// The final disconnect's own steps, on a connected client.
class EndOfClient : public Logout {};

TEST_F(EndOfClient, DisconnectWaitsFiveSecondsForFollowUpsAndEmptiesTheRepairTable) {
    run();
    const Jid group = Jid::group("120363000000000001");
    client->track_sent_message(group, "m1");
    runtime.run_until_idle();
    const auto armed = runtime.pending_sleeps();
    // Armed already: tracking the same message again starts nothing.
    client->track_sent_message(group, "m1");
    runtime.run_until_idle();
    EXPECT_EQ(runtime.pending_sleeps(), armed);

    auto hold = client->ack_gate().try_enter();  // a follow-up that never ends
    ASSERT_TRUE(hold);
    auto done = std::make_shared<bool>(false);
    auto task = [](std::shared_ptr<Client> c,
                   std::shared_ptr<bool> out) -> corvana_runtime::Task<void> {
        co_await c->disconnect();
        *out = true;
    };
    runtime.spawn_detached(task(client, done));
    runtime.run_until_idle();
    EXPECT_TRUE(client->ack_gate().is_closed());
    EXPECT_FALSE(client->ack_gate().try_enter());
    EXPECT_FALSE(*done);
    runtime.advance(5s);
    runtime.run_until_idle();
    EXPECT_TRUE(*done);
    EXPECT_EQ(logs.count(Level::Warn, "FlushScope timed out with 1 pending task(s)"), 1u);
    EXPECT_FALSE(client->is_connected());

    // The table was emptied: the same message arms a new entry.
    const auto after = runtime.pending_sleeps();
    client->track_sent_message(group, "m1");
    runtime.run_until_idle();
    EXPECT_EQ(runtime.pending_sleeps(), after + 1);
}

TEST_F(EndOfClient, QuickReconnectWaitsTwoSecondsAndTheNextConnectReopensTheScope) {
    run();
    auto hold = client->ack_gate().try_enter();
    ASSERT_TRUE(hold);
    auto done = std::make_shared<bool>(false);
    auto task = [](std::shared_ptr<Client> c,
                   std::shared_ptr<bool> out) -> corvana_runtime::Task<void> {
        co_await c->reconnect_after_expected_disconnect();
        *out = true;
    };
    runtime.spawn_detached(task(client, done));
    runtime.run_until_idle();
    EXPECT_TRUE(client->ack_gate().is_closed());
    EXPECT_FALSE(*done);
    EXPECT_EQ(service->connection_count(), 1u);
    runtime.advance(2s);
    runtime.run_until_idle();
    EXPECT_TRUE(*done);
    EXPECT_EQ(service->connection_count(), 2u);
    EXPECT_TRUE(client->is_connected());
    EXPECT_FALSE(client->ack_gate().is_closed());
    hold.reset();
    runtime.block_on(client->disconnect());
    runtime.run_until_idle();
}

}  // namespace
}  // namespace corvana::testing
