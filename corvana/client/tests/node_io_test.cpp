#include "corvana/client/node_io.hpp"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "corvana/client/node_waiters.hpp"
#include "corvana/client/request.hpp"
#include "corvana/client/response_waiter.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "wire_fixture.hpp"

namespace corvana {
namespace {

using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_core::CoreIqError;
using corvana_core::EncryptSendError;
using corvana_core::EncryptSendErrorKind;
using corvana_core::IqError;
using corvana_core::SendError;
using corvana_core::SocketError;
using corvana_runtime::ChannelError;

SharedNode shared(Node node) { return std::make_shared<const Node>(std::move(node)); }

SendError encrypt_send(EncryptSendErrorKind kind) {
    return SendError{SendError::EncryptSend{EncryptSendError{kind, corvana_runtime::Error("x")}}};
}

TEST(NodeIo, WhatCountsAsADisconnect) {
    struct Case {
        const char* name;
        SendError error;
        bool disconnect;
    };
    const SendError not_connected{SendError::NotConnected{}};
    const Case cases[] = {
        {"not connected", not_connected, true},
        {"not logged in", SendError{SendError::NotLoggedIn{}}, false},
        {"socket", SendError{SendError::Socket{SocketError{SocketError::SocketClosed{}}}}, false},
        {"transport", encrypt_send(EncryptSendErrorKind::Transport), true},
        {"channel closed", encrypt_send(EncryptSendErrorKind::ChannelClosed), true},
        {"poisoned", encrypt_send(EncryptSendErrorKind::Poisoned), true},
        {"crypto", encrypt_send(EncryptSendErrorKind::Crypto), false},
        {"framing", encrypt_send(EncryptSendErrorKind::Framing), false},
        {"join", encrypt_send(EncryptSendErrorKind::Join), false},
        {"iq not connected", SendError{SendError::Iq{IqError{IqError::NotConnected{}}}}, true},
        {"iq timeout", SendError{SendError::Iq{IqError{IqError::Timeout{}}}}, false},
        {"iq internal channel", SendError{SendError::Iq{IqError{IqError::InternalChannelClosed{}}}},
         true},
        {"iq client state not connected",
         SendError{SendError::Iq{IqError{IqError::ClientState{not_connected}}}}, true},
        {"iq client state crypto",
         SendError{SendError::Iq{IqError{IqError::ClientState{encrypt_send(EncryptSendErrorKind::Crypto)}}}},
         false},
        {"iq unclassified disconnected",
         SendError{SendError::Iq{IqError{IqError::Unclassified{CoreIqError{CoreIqError::Disconnected{}}}}}},
         true},
        {"iq unclassified timeout",
         SendError{SendError::Iq{IqError{IqError::Unclassified{CoreIqError{CoreIqError::Timeout{}}}}}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(node_io::is_disconnect(c.error), c.disconnect);
    }
}

TEST(NodeIo, RefusesMalformedFramesAsInvalidInput) {
    const std::vector<std::vector<std::uint8_t>> bad = {{}, {0}, {2, 1, 2}};
    for (const auto& frame : bad) {
        auto checked = node_io::check_frame(frame);
        ASSERT_FALSE(checked);
        const auto* socket = std::get_if<SendError::Socket>(&checked.error().kind);
        ASSERT_NE(socket, nullptr);
        const auto* io = std::get_if<SocketError::Io>(&socket->error.kind);
        ASSERT_NE(io, nullptr);
        EXPECT_EQ(io->error.kind, "InvalidInput");
        EXPECT_FALSE(node_io::is_disconnect(checked.error()));
    }
    EXPECT_TRUE(node_io::check_frame(std::vector<std::uint8_t>{0, 7}));
}

TEST(NodeIo, SocketAnswersBecomeSendErrors) {
    // A sender task that is gone is a socket error of its own text, and a disconnect; the
    // same socket kind from a refused frame is neither.
    auto closed = node_io::from_socket(corvana_runtime::Error("sender task channel closed unexpectedly"));
    const auto* socket = std::get_if<SendError::Socket>(&closed.kind);
    ASSERT_NE(socket, nullptr);
    const auto* io = std::get_if<SocketError::Io>(&socket->error.kind);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->error.to_string(), "sender task channel closed unexpectedly");
    EXPECT_TRUE(node_io::is_disconnect(closed));
    EXPECT_TRUE(node_io::is_disconnect(corvana::iq_error_from_send(closed)));
    EXPECT_FALSE(node_io::is_disconnect(node_io::check_frame(std::vector<std::uint8_t>{}).error()));

    auto disabled = node_io::from_socket(corvana_runtime::Error(
        "noise sender disabled after a transport failure; reconnect to rekey"));
    const auto* send = std::get_if<SendError::EncryptSend>(&disabled.kind);
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->error.kind, EncryptSendErrorKind::Transport);
    EXPECT_TRUE(node_io::is_disconnect(disabled));
}

TEST(NodeWaiters, EveryMatchingWaiterReceivesTheNode) {
    NodeWaiterList list;
    auto a = list.add(NodeFilter{"iq", {}}.attr("id", "7"));
    auto b = list.add(NodeFilter{"iq", {}});
    auto c = list.add(NodeFilter{"message", {}});
    EXPECT_EQ(list.count(), 3u);

    auto node = shared(NodeBuilder("iq").attr("id", "7").build());
    list.notify(node);
    EXPECT_EQ(list.count(), 1u);
    auto got_a = a.try_receive();
    auto got_b = b.try_receive();
    ASSERT_TRUE(got_a);
    ASSERT_TRUE(got_b);
    EXPECT_EQ(got_a->get(), node.get());
    EXPECT_EQ(c.try_receive().error(), ChannelError::Empty);
}

TEST(NodeWaiters, DroppedWaitersAreRemovedOnTheNextNode) {
    NodeWaiterList list;
    {
        auto gone = list.add(NodeFilter{"iq", {}});
    }
    auto other = list.add(NodeFilter{"message", {}});
    EXPECT_EQ(list.count(), 2u);
    // Would match, but its receiver is gone; the non-matching one stays.
    list.notify(shared(NodeBuilder("iq").build()));
    EXPECT_EQ(list.count(), 1u);

    list.clear();
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(other.try_receive().error(), ChannelError::Closed);
}

TEST(ResponseWaiters, OneWaiterPerIdAndStreamingOnlyTakesStreaming) {
    ResponseWaiterTable table;
    auto [tx, rx] = corvana_runtime::OneShot<SharedNode>::make();
    EXPECT_TRUE(table.insert("a", ResponseWaiter{ResponseWaiter::Response{std::move(tx)}}));
    auto [tx2, rx2] = corvana_runtime::OneShot<SharedNode>::make();
    EXPECT_FALSE(table.insert("a", ResponseWaiter{ResponseWaiter::Response{std::move(tx2)}}));

    int calls = 0;
    table.insert("s", ResponseWaiter{ResponseWaiter::Streaming{[&](StreamingAnswer) { ++calls; }}});
    EXPECT_FALSE(table.take_streaming("a"));  // a Response waiter stays in place
    EXPECT_TRUE(table.contains("a"));
    auto streaming = table.take_streaming("s");
    ASSERT_TRUE(streaming);
    EXPECT_FALSE(table.contains("s"));

    table.streaming_count() = 2;
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.streaming_count().load(), 0u);
    EXPECT_EQ(rx.try_receive().error(), ChannelError::Closed);
}

}  // namespace
}  // namespace corvana

// ---- the client's sending and receiving side, over a live socket ----

namespace corvana {
namespace {

using corvana_runtime::log::Level;
using mivo_test_service::LogCapture;
using testing::Bytes;
using testing::WireFixture;

struct ClientNodeIo : WireFixture {
    std::optional<std::expected<void, SendError>> sent;

    void send(Node node) {
        auto run = [](std::shared_ptr<Client> c, Node n,
                      std::optional<std::expected<void, SendError>>& out) -> corvana_runtime::Task<void> {
            out = co_await c->send_node(std::move(n));
        };
        runtime.spawn_detached(run(client, std::move(node), sent));
        runtime.run_until_idle();
    }
};

TEST_F(ClientNodeIo, SendWhileDisconnectedFailsAtOnce) {
    send(NodeBuilder("presence").attr("type", "available").build());
    ASSERT_TRUE(sent);
    ASSERT_FALSE(*sent);
    EXPECT_TRUE(std::holds_alternative<SendError::NotConnected>(sent->error().kind));
    EXPECT_EQ(sent->error().to_string(), "client is not connected");
    EXPECT_TRUE(transport->messages.empty());
}

TEST_F(ClientNodeIo, AnUnencodableNodeFailsWithItsEncodingErrorEvenWhileDisconnected) {
    // A device number past 255 has no encoding in an address attribute.
    const corvana_binary::Jid too_far("1555", corvana_binary::JidServer::Pn, 0, 300);
    send(NodeBuilder("presence").attr_jid("to", too_far).build());
    ASSERT_TRUE(sent);
    ASSERT_FALSE(*sent);
    const auto* socket_error = std::get_if<SendError::Socket>(&sent->error().kind);
    ASSERT_NE(socket_error, nullptr);
    EXPECT_TRUE(std::holds_alternative<SocketError::Marshal>(socket_error->error.kind));
    EXPECT_TRUE(transport->messages.empty());
}

TEST_F(ClientNodeIo, AClosedSenderChannelIsASocketErrorOfItsOwnText) {
    connect();
    socket->close();
    send(NodeBuilder("presence").attr("type", "available").build());
    ASSERT_TRUE(sent);
    ASSERT_FALSE(*sent);
    const auto* socket_error = std::get_if<SendError::Socket>(&sent->error().kind);
    ASSERT_NE(socket_error, nullptr);
    ASSERT_TRUE(socket_error->error.source());
    EXPECT_EQ(socket_error->error.source()->to_string(), "sender task channel closed unexpectedly");
    EXPECT_TRUE(node_io::is_disconnect(sent->error()));
    EXPECT_TRUE(transport->messages.empty());
}

TEST_F(ClientNodeIo, SentNodesArriveInOrder) {
    connect();
    send(NodeBuilder("presence").attr("type", "available").build());
    ASSERT_TRUE(sent && *sent);
    send(NodeBuilder("iq").attr("id", "1").bytes({1, 2, 3}).build());
    ASSERT_TRUE(sent && *sent);
    auto nodes = written();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].tag, "presence");
    EXPECT_EQ(nodes[1].attr_text("id"), "1");
}

TEST_F(ClientNodeIo, AfterATransportFailureTheSocketRefusesUntilReplaced) {
    connect();
    transport->fail = true;
    send(NodeBuilder("presence").build());
    ASSERT_TRUE(sent && !*sent);
    EXPECT_TRUE(node_io::is_disconnect(sent->error()));
    transport->fail = false;
    send(NodeBuilder("presence").build());
    ASSERT_TRUE(sent && !*sent);
    const auto* send_error = std::get_if<SendError::EncryptSend>(&sent->error().kind);
    ASSERT_NE(send_error, nullptr);
    EXPECT_EQ(send_error->error.source_error.to_string(),
              "noise sender disabled after a transport failure; reconnect to rekey");

    connect();  // a new connection's socket
    send(NodeBuilder("presence").build());
    EXPECT_TRUE(sent && *sent);
}

TEST_F(ClientNodeIo, OutgoingWaitersSeeSentNodesAndTheLogHidesContent) {
    LogCapture log;
    connect();
    auto rx = client->wait_for_sent_node(NodeFilter{"message", {}});
    send(NodeBuilder("message")
             .attr("to", "15551234@pn.ruvevidu.net")
             .child(NodeBuilder("enc").bytes({9, 9, 9, 9}).build())
             .build());
    auto seen = rx.try_receive();
    ASSERT_TRUE(seen);
    EXPECT_EQ((*seen)->tag, "message");
    bool logged = false;
    for (const auto& record : log.records()) {
        if (record.target != "Client/Send") continue;
        logged = true;
        EXPECT_EQ(record.text.find("15551234"), std::string::npos) << record.text;
        EXPECT_NE(record.text.find("<!-- 4 bytes -->"), std::string::npos) << record.text;
    }
    EXPECT_TRUE(logged);
    client->clear_outgoing_node_waiters();
    EXPECT_EQ(client->outgoing_node_waiter_count(), 0u);
}

TEST_F(ClientNodeIo, AFrameFromTheServerDecodes) {
    connect();
    auto frame = server.seal(NodeBuilder("iq").attr("id", "a").attr("type", "result").build());
    auto node = client->resolve_iq_response(frame, *socket);
    ASSERT_TRUE(node);
    ASSERT_TRUE(*node);
    EXPECT_EQ((*node)->attr_text("id"), "a");
}

TEST_F(ClientNodeIo, AFrameThatCannotBeOpenedEndsTheConnection) {
    LogCapture log;
    connect();
    auto frame = server.seal(NodeBuilder("iq").build());
    frame[0] ^= 1;
    auto node = client->resolve_iq_response(frame, *socket);
    EXPECT_FALSE(node);
    EXPECT_EQ(log.count(Level::Error, "Failed to decrypt frame: " + node.error().to_string()), 1u);
}

TEST_F(ClientNodeIo, BadPayloadsAreDroppedAndTheNextFrameStillOpens) {
    LogCapture log;
    connect();
    const std::vector<Bytes> payloads = {{0, 0xF8}, {2, 1, 2, 3}};
    for (const auto& payload : payloads) {
        auto node = client->resolve_iq_response(server.seal(payload), *socket);
        ASSERT_TRUE(node);
        EXPECT_FALSE(*node);
    }
    std::size_t warnings = 0;
    for (const auto& record : log.records())
        if (record.target == "Client/Recv" && record.level == Level::Warn) ++warnings;
    EXPECT_EQ(warnings, 2u);
    auto node = client->resolve_iq_response(server.seal(NodeBuilder("ib").build()), *socket);
    ASSERT_TRUE(node && *node);
}

TEST_F(ClientNodeIo, StreamedAnswersGoStraightToTheirWaiter) {
    connect();
    std::vector<std::string> got;
    auto waiter = [&got](StreamingAnswer answer) {
        if (auto* streamed = std::get_if<StreamedAnswer>(&answer)) {
            got.push_back("stream " + streamed->root.tag.str());
        } else {
            got.push_back("node " + std::get<SharedNode>(answer)->tag.str());
        }
    };
    auto answer = NodeBuilder("iq").attr("id", "s1").attr("type", "result")
                      .child(NodeBuilder("list").build()).build();

    client->response_waiters().insert("s1", ResponseWaiter{ResponseWaiter::Streaming{waiter}});
    client->response_waiters().streaming_count() = 1;
    auto consumed = client->resolve_iq_response(server.seal(answer), *socket);
    ASSERT_TRUE(consumed);
    EXPECT_FALSE(*consumed);
    EXPECT_EQ(got, std::vector<std::string>{"stream iq"});

    // Someone waits for incoming nodes: the frame is read whole and the dispatch hands the
    // whole node to the same waiter.
    client->response_waiters().insert("s1", ResponseWaiter{ResponseWaiter::Streaming{waiter}});
    auto watcher = client->wait_for_node(NodeFilter{"nothing", {}});
    auto whole = client->resolve_iq_response(server.seal(answer), *socket);
    ASSERT_TRUE(whole && *whole);
    dispatch(std::move(**whole));
    EXPECT_EQ(got, (std::vector<std::string>{"stream iq", "node iq"}));
}

TEST_F(ClientNodeIo, LogTaskFailureIsQuietWhenTheFailureIsExpected) {
    struct Case {
        const char* name;
        bool running;
        bool expected_disconnect;
        corvana_core::IqError error;
        Level level;
    };
    const Case cases[] = {
        {"expected disconnect", true, true, IqError{IqError::Timeout{}}, Level::Debug},
        {"stopped", false, false, IqError{IqError::Timeout{}}, Level::Debug},
        {"not connected", true, false, IqError{IqError::NotConnected{}}, Level::Debug},
        {"internal channel", true, false, IqError{IqError::InternalChannelClosed{}}, Level::Debug},
        {"timeout", true, false, IqError{IqError::Timeout{}}, Level::Warn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ClientTestAccess::set_running(*client, c.running);
        ClientTestAccess::set_expected_disconnect(*client, c.expected_disconnect);
        client->log_task_failure("fetching props", c.error);
        const std::string text = c.level == Level::Debug
                                     ? "Skipping fetching props during shutdown: " + c.error.to_string()
                                     : "Failed fetching props: " + c.error.to_string();
        EXPECT_EQ(log.count(c.level, text), 1u);
    }
}

TEST_F(ClientNodeIo, ResumeLogsOnlyWhenPaused) {
    LogCapture log;
    client->resume();
    EXPECT_EQ(log.count(Level::Info, "Resuming the session."), 0u);
    ClientTestAccess::set_paused(*client, true);
    client->resume();
    client->resume();
    EXPECT_EQ(log.count(Level::Info, "Resuming the session."), 1u);
    EXPECT_FALSE(client->is_paused());
}

}  // namespace
}  // namespace corvana
