// The dispatch and the node I/O against the scripted service: a real handshake, a Noise socket
// and binary stanzas over the in-memory transport, in virtual time.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana/client.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "mivo_test_service/fake_service.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "service_link_fixture.hpp"

namespace corvana {
namespace {

using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_runtime::Task;
using corvana_runtime::log::Level;
using corvana_transport::TransportEvent;
using mivo_test_service::FakeService;
using mivo_test_service::LogCapture;
namespace stanzas = mivo_test_service::stanzas;

struct StanzaFlow : testing::ServiceLink {
    StanzaFlow() { expect_read_failure = true; }

    static Node notification(int i) {
        return stanzas::element("notification", {{"id", "n" + std::to_string(i)},
                                                 {"from", "123-456@group.ruvevidu.net"},
                                                 {"type", "w:gp2"}});
    }
};

TEST_F(StanzaFlow, ABurstOfNotificationsIsAcknowledgedInOrder) {
    connect();
    std::vector<Node> burst;
    for (int i = 0; i < 10; ++i) burst.push_back(notification(i));
    ASSERT_TRUE(service->send_burst(std::move(burst)));
    pump();
    auto acks = service->received_with_tag("ack");
    ASSERT_EQ(acks.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(acks[i].attr_text("id"), "n" + std::to_string(i));
        EXPECT_EQ(acks[i].attr_text("class"), "notification");
        EXPECT_EQ(acks[i].attr_text("to"), "123-456@group.ruvevidu.net");
    }
    EXPECT_TRUE(service->violations().empty());
}

TEST_F(StanzaFlow, AnInfoQueryIsAnsweredThroughItsWaiter) {
    connect();
    auto [tx, rx] = corvana_runtime::OneShot<SharedNode>::make();
    client->response_waiters().insert("q-1", ResponseWaiter{ResponseWaiter::Response{std::move(tx)}});
    auto sent = runtime.block_on(client->send_node(NodeBuilder("iq")
                                                       .attr("id", "q-1")
                                                       .attr("xmlns", "w:p")
                                                       .attr("type", "get")
                                                       .attr_jid("to", stanzas::service_jid())
                                                       .build()));
    ASSERT_TRUE(sent);
    pump();
    auto answer = rx.try_receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)->attr_text("type"), "result");
}

TEST_F(StanzaFlow, OfflineBatchesAreRequestedFromTheService) {
    connect();
    ASSERT_TRUE(service->send(stanzas::ib({stanzas::element("offline_preview", {{"count", "450"}})})));
    pump();
    runtime.block_on(client->offline_resume_start(client->connection_generation(), 450));
    pump();
    ASSERT_TRUE(service->send(stanzas::element(
        "notification", {{"id", "o1"}, {"from", "1@lid"}, {"offline", "1"}, {"type", "devices"}})));
    pump();
    runtime.advance(std::chrono::milliseconds(100));
    pump();
    auto ibs = service->received_with_tag("ib");
    ASSERT_EQ(ibs.size(), 2u);
    for (const auto& ib : ibs) {
        const Node* batch = ib.child_by_tag("offline_batch");
        ASSERT_NE(batch, nullptr);
        EXPECT_EQ(batch->attr_text("count"), "200");
    }
    EXPECT_EQ(service->received_with_tag("ack").size(), 1u);
}

TEST_F(StanzaFlow, AFrameThatCannotBeOpenedStopsTheReading) {
    LogCapture log;
    connect();
    // A frame sealed under a counter the client does not expect: garbage to its cipher.
    ASSERT_TRUE(service->send_raw({0, 0, 20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
    pump();
    EXPECT_TRUE(read_failed);
    std::size_t errors = 0;
    for (const auto& record : log.records())
        if (record.level == Level::Error && record.text.starts_with("Failed to decrypt frame: ")) ++errors;
    EXPECT_EQ(errors, 1u);
}

}  // namespace
}  // namespace corvana
