#include "corvana/client/node_io.hpp"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "corvana/client/node_waiters.hpp"
#include "corvana/client/response_waiter.hpp"
#include "corvana_runtime/test_runtime.hpp"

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
    auto closed = node_io::from_socket(corvana_runtime::Error("sender task channel closed unexpectedly"));
    const auto* send = std::get_if<SendError::EncryptSend>(&closed.kind);
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->error.kind, EncryptSendErrorKind::ChannelClosed);
    EXPECT_EQ(send->error.source_error.to_string(), "sender task channel closed unexpectedly");

    auto disabled = node_io::from_socket(corvana_runtime::Error(
        "noise sender disabled after a transport failure; reconnect to rekey"));
    send = std::get_if<SendError::EncryptSend>(&disabled.kind);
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
