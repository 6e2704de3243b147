#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana/client.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "wire_fixture.hpp"

namespace corvana {
namespace {

using corvana_binary::Jid;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_runtime::Semaphore;
using corvana_runtime::Task;
using corvana_runtime::log::Level;
using mivo_test_service::LogCapture;
using testing::WireFixture;

SharedNode notification(int i) {
    return std::make_shared<const Node>(NodeBuilder("notification")
                                            .attr_string("id", "n" + std::to_string(i))
                                            .attr("from", "1@lid")
                                            .build());
}

struct AckTest : WireFixture {
    void acknowledge(int count) {
        for (int i = 0; i < count; ++i) runtime.spawn_detached(client->acknowledge_node(notification(i)));
        runtime.run_until_idle();
    }
};

TEST_F(AckTest, TenAcknowledgementsLeaveInBurstsOfFourFourAndTwo) {
    connect();
    acknowledge(10);
    std::vector<std::size_t> bursts;
    auto nodes = written(&bursts);
    EXPECT_EQ(bursts, (std::vector<std::size_t>{4, 4, 2}));
    ASSERT_EQ(nodes.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(nodes[i].tag, "ack");
        EXPECT_EQ(nodes[i].attr_text("id"), "n" + std::to_string(i));
        EXPECT_EQ(nodes[i].attr_text("class"), "notification");
    }
    EXPECT_EQ(client->ack_gate().in_flight(), 0u);
}

TEST_F(AckTest, AcknowledgementsQueuedWhileDownAreDropped) {
    connect();
    ClientTestAccess::set_connected(*client, false);
    acknowledge(3);
    EXPECT_TRUE(transport->messages.empty());
    EXPECT_EQ(client->ack_gate().in_flight(), 0u);

    // Not kept for the next connection.
    ClientTestAccess::set_connected(*client, true);
    runtime.run_until_idle();
    EXPECT_TRUE(transport->messages.empty());

    ClientTestAccess::set_expected_disconnect(*client, true);
    acknowledge(1);
    EXPECT_TRUE(transport->messages.empty());
}

TEST_F(AckTest, AClosedGateDropsSilentlyAndAWaitSeesThePendingOnesGo) {
    connect();
    client->ack_gate().close();
    acknowledge(2);
    EXPECT_TRUE(transport->messages.empty());
    client->ack_gate().reopen();

    auto hold = client->ack_gate().try_enter();
    ASSERT_TRUE(hold);
    bool drained = false;
    auto wait = [](std::shared_ptr<Client> c, corvana_runtime::Runtime& rt, bool& out) -> Task<void> {
        co_await c->ack_gate().finish(std::chrono::seconds(2), rt);
        out = c->ack_gate().in_flight() == 0;
    };
    runtime.spawn_detached(wait(client, runtime, drained));
    runtime.run_until_idle();
    EXPECT_FALSE(drained);
    hold->release();
    runtime.run_until_idle();
    EXPECT_TRUE(drained);

    LogCapture log;
    auto stuck = client->ack_gate().try_enter();
    bool timed = true;
    runtime.spawn_detached(wait(client, runtime, timed));
    runtime.advance(std::chrono::seconds(2));
    EXPECT_FALSE(timed);
    EXPECT_EQ(log.count(Level::Warn, "FlushScope timed out with 1 pending task(s)"), 1u);
}

TEST_F(AckTest, ReceiptAckIsSentDirectly) {
    connect();
    std::optional<std::expected<void, corvana_core::SendError>> sent;
    auto run = [](std::shared_ptr<Client> c, SharedNode n,
                  std::optional<std::expected<void, corvana_core::SendError>>& out) -> Task<void> {
        out = co_await c->send_receipt_ack(*n);
    };
    runtime.spawn_detached(run(client, notification(7), sent));
    runtime.run_until_idle();
    ASSERT_TRUE(sent && *sent);
    auto nodes = written();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].attr_text("id"), "n7");
}

TEST_F(AckTest, TransportAckFailuresAreQuietWhenDisconnected) {
    give_own_pn();
    LogCapture log;
    auto message = NodeBuilder("message").attr("id", "m").attr("from", "1@lid").build();
    runtime.spawn_detached(client->send_transport_ack(message));
    runtime.run_until_idle();
    EXPECT_EQ(log.records().size(), 0u);
}

struct PermitTest : WireFixture {
    std::vector<Semaphore::Permit> permits;
    void acquire() {
        auto run = [](std::shared_ptr<Client> c, std::vector<Semaphore::Permit>& out) -> Task<void> {
            out.push_back(co_await c->acquire_message_permit());
        };
        runtime.spawn_detached(run(client, permits));
    }
};

TEST_F(PermitTest, ASlowPermitWarnsOnceAndStillArrives) {
    LogCapture log;
    acquire();
    runtime.run_until_idle();
    ASSERT_EQ(permits.size(), 1u);
    acquire();
    runtime.advance(std::chrono::seconds(10));
    EXPECT_EQ(permits.size(), 1u);
    EXPECT_EQ(log.count(Level::Warn,
                        "Message-processing permit not acquired after 10s (drain_active=false); a "
                        "stanza worker or drain flush may be stalled"),
              1u);
    permits.clear();  // the first permit goes back
    runtime.run_until_idle();
    EXPECT_EQ(permits.size(), 1u);
}

TEST_F(PermitTest, AWaitOnAReplacedSemaphoreMovesToTheNewOne) {
    acquire();
    runtime.run_until_idle();
    acquire();
    runtime.run_until_idle();
    EXPECT_EQ(permits.size(), 1u);
    const auto generation = client->message_permit_generation();
    client->set_message_permits(64);
    runtime.run_until_idle();
    EXPECT_EQ(permits.size(), 2u);
    EXPECT_EQ(client->message_permit_generation(), generation + 1);
}

TEST_F(AckTest, TrackingASentMessageDropsItsWaiterAndArmsOneRepairEntry) {
    auto [tx, rx] = corvana_runtime::OneShot<SharedNode>::make();
    client->response_waiters().insert("m1", ResponseWaiter{ResponseWaiter::Response{std::move(tx)}});
    const auto before = runtime.pending_sleeps();
    client->track_sent_message(Jid::group("123-456"), "m1");
    client->track_sent_message(Jid::group("123-456"), "m1");
    runtime.run_until_idle();
    EXPECT_FALSE(client->response_waiters().contains("m1"));
    EXPECT_EQ(rx.try_receive().error(), corvana_runtime::ChannelError::Closed);
    EXPECT_EQ(runtime.pending_sleeps(), before + 1);  // one expiry task

    runtime.advance(std::chrono::seconds(60));
    EXPECT_EQ(runtime.pending_sleeps(), before);
    // Once expired, a new send of the same id arms a new entry.
    client->track_sent_message(Jid::group("123-456"), "m1");
    runtime.run_until_idle();
    EXPECT_EQ(runtime.pending_sleeps(), before + 1);
}

}  // namespace
}  // namespace corvana

namespace corvana {
namespace {

TEST_F(AckTest, TransportAckTasksLogOnlyRealFailuresAndAreTracked) {
    give_own_pn();
    connect();
    LogCapture log;
    auto frame = client->ack_node_for(*notification(1)).value();
    client->spawn_transport_ack(frame);
    client->spawn_transport_ack_for(NodeBuilder("message").attr("id", "m").attr("from", "1@lid").build());
    EXPECT_EQ(client->transport_ack_tasks().count(), 2u);
    runtime.run_until_idle();
    EXPECT_EQ(client->transport_ack_tasks().count(), 0u);
    auto nodes = written();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1].attr_text("class"), "message");

    disconnect();
    client->spawn_transport_ack(frame);  // not connected: silent
    runtime.run_until_idle();
    client->spawn_transport_ack({0});    // an invalid frame: a real failure
    runtime.run_until_idle();
    std::size_t warnings = 0;
    for (const auto& record : log.records()) {
        if (record.level != Level::Warn) continue;
        ++warnings;
        EXPECT_TRUE(record.text.starts_with("Failed to send node transport ack: ")) << record.text;
    }
    EXPECT_EQ(warnings, 1u);

    bool drained = false;
    auto wait = [](std::shared_ptr<Client> c, bool& out) -> Task<void> {
        co_await c->transport_ack_tasks().wait();
        out = true;
    };
    client->transport_ack_tasks().close();
    runtime.spawn_detached(wait(client, drained));
    runtime.run_until_idle();
    EXPECT_TRUE(drained);
}

}  // namespace
}  // namespace corvana
