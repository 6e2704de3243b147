// The server's own info-queries: pings get a pong, pairing requests an acknowledgement and a QR
// rotation, everything else a log line and no reply.

#include <gtest/gtest.h>

#include "handler_test_support.hpp"

namespace corvana {
namespace {

using corvana_binary::Node;
using corvana_core::EventKind;
using corvana_runtime::log::Level;
using Attrs = std::vector<std::pair<std::string, std::string>>;

Node bytes_ref(std::vector<std::uint8_t> bytes) {
    Node ref = testing::make_node("ref");
    ref.content = corvana_binary::NodeContent{std::move(bytes)};
    return ref;
}

Node text_ref(std::string_view text) {
    return bytes_ref({text.begin(), text.end()});
}

struct ServerIq : testing::HandlerFixture {
    const std::string server = corvana_binary::Jid("", corvana_binary::JidServer::Pn).to_string();


    Node pair_device(std::vector<Node> refs, Attrs attrs = {}) {
        if (attrs.empty()) attrs = {{"from", server}, {"id", "p1"}, {"type", "set"}};
        return testing::make_node("iq", std::move(attrs),
                                  {testing::make_node("pair-device", {}, std::move(refs))});
    }
    // Ends the running rotation before the next request, so its last code cannot mix in.
    void stop_rotation() {
        EXPECT_TRUE(runtime.block_on(client->signal_pairing(Client::PairingSlot::Stop)));
        runtime.run_until_idle();
    }
    std::size_t qr_codes() const {
        std::size_t n = 0;
        for (const auto& kind : events->kinds()) n += kind == EventKind::PairingQrCode;
        return n;
    }
};

TEST_F(ServerIq, PingsGetAPong) {
    struct Row {
        Attrs attrs;
        std::vector<Node> children;
        std::optional<std::string> to;
        std::optional<std::string> id;
    };
    const std::vector<Row> rows = {
        {{{"type", "get"}, {"xmlns", "urn:xmpp:ping"}, {"id", "k1"}, {"from", server}},
         {},
         server,
         "k1"},
        {{{"type", "get"}, {"from", server}}, {testing::make_node("ping")}, server, std::nullopt},
        {{{"type", "get"}, {"xmlns", "urn:xmpp:ping"}, {"id", "k2"}}, {}, server, "k2"},
    };
    for (const auto& row : rows) {
        dispatch(testing::make_node("iq", row.attrs, row.children));
        const auto sent = written();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].tag, "iq");
        EXPECT_EQ(sent[0].attr_text("type"), "result");
        EXPECT_EQ(sent[0].attr_text("to"), row.to);
        EXPECT_EQ(sent[0].attr_text("id"), row.id);
    }
    EXPECT_EQ(logged(Level::Debug, "Received ping, sending pong."), 3u);
}

TEST_F(ServerIq, APingThatIsNotAGetIsUnhandled) {
    dispatch(testing::make_node("iq", {{"type", "set"}, {"id", "s1"}, {"from", server}},
                                {testing::make_node("ping")}));
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(log.records().back().level, Level::Warn);
    EXPECT_TRUE(log.records().back().text.starts_with("Received unhandled IQ: "));
}

TEST_F(ServerIq, AFailedPongIsLogged) {
    disconnect();
    dispatch(testing::make_node("iq", {{"type", "get"}, {"xmlns", "urn:xmpp:ping"}, {"id", "k3"}}));
    bool warned = false;
    for (const auto& record : log.records())
        warned |= record.level == Level::Warn && record.text.starts_with("Failed to send pong: ");
    EXPECT_TRUE(warned);
}

TEST_F(ServerIq, PairingRequestIsAcknowledgedAndStartsTheRotation) {
    dispatch(pair_device({text_ref("ref-one"), text_ref("ref-two")}));
    const auto sent = written();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].attr_text("type"), "result");
    EXPECT_EQ(sent[0].attr_text("id"), "p1");
    EXPECT_EQ(sent[0].attr_text("to"), server);
    EXPECT_EQ(qr_codes(), 1u);
    runtime.advance(std::chrono::seconds(61));
    EXPECT_EQ(qr_codes(), 2u);

    // A second request replaces the channels: the first rotation stops, the new one listens.
    dispatch(pair_device({text_ref("ref-three")}));
    EXPECT_EQ(logged(Level::Info, "Pairing complete. Stopping QR code rotation."), 1u);
    EXPECT_TRUE(runtime.block_on(client->signal_pairing(Client::PairingSlot::Stop)));
    runtime.run_until_idle();
    EXPECT_EQ(logged(Level::Info, "Pairing complete. Stopping QR code rotation."), 2u);
}

TEST_F(ServerIq, RefsThatAreNotUsableBytesAreSkipped) {
    // Two empty byte strings are two references.
    dispatch(pair_device({bytes_ref({}), bytes_ref({})}));
    EXPECT_EQ(qr_codes(), 1u);
    runtime.advance(std::chrono::seconds(61));
    EXPECT_EQ(qr_codes(), 2u);
    written();
    stop_rotation();

    // Element content and invalid UTF-8 give no reference: the rotation ends at once.
    events->events.clear();
    Node nested = testing::make_node("ref", {}, {testing::make_node("x")});
    dispatch(pair_device({std::move(nested), bytes_ref({0xff, 0xfe})}));
    EXPECT_EQ(qr_codes(), 0u);
    EXPECT_EQ(events->kinds().back(), EventKind::PairingQrExpired);
}

TEST_F(ServerIq, PairingWithoutIdOrWithAFailedSendStillRotates) {
    dispatch(pair_device({text_ref("r")}, {{"from", server}, {"type", "set"}}));
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(qr_codes(), 1u);

    stop_rotation();
    transport->fail = true;
    dispatch(pair_device({text_ref("r2")}));
    EXPECT_EQ(qr_codes(), 2u);
    bool warned = false;
    for (const auto& record : log.records())
        warned |= record.level == Level::Warn && record.target == "corvana::pair" &&
                  record.text.starts_with("Failed to send acknowledgement: ");
    EXPECT_TRUE(warned);
}

TEST_F(ServerIq, PairingStanzasFromAnyoneElseAreUnhandled) {
    dispatch(
        pair_device({text_ref("r")},
                    {{"from", "15550001@" + server.substr(0)}, {"id", "p9"}, {"type", "set"}}));
    dispatch(testing::make_node("iq", {{"id", "p8"}, {"type", "set"}},
                                {testing::make_node("pair-success")}));
    EXPECT_EQ(qr_codes(), 0u);
    std::size_t unhandled = 0;
    for (const auto& record : log.records())
        unhandled +=
            record.level == Level::Warn && record.text.starts_with("Received unhandled IQ: ");
    EXPECT_EQ(unhandled, 2u);
}

TEST_F(ServerIq, PairSuccessGoesToThePairingCode) {
    dispatch(testing::make_node("iq", {{"from", server}, {"id", "ps"}, {"type", "set"}},
                                {testing::make_node("pair-success")}));
    // Without a device identity the pairing handler refuses it.
    const auto sent = written();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].attr_text("type"), "error");
    EXPECT_EQ(sent[0].attr_text("id"), "ps");
    ASSERT_NE(sent[0].child_by_tag("error"), nullptr);
    EXPECT_EQ(sent[0].child_by_tag("error")->attr_text("code"), "500");
}

TEST_F(ServerIq, LateAnswersAndUnknownRequests) {
    dispatch(testing::make_node("iq", {{"id", "gone"}, {"type", "result"}, {"from", server}}));
    dispatch(testing::make_node("iq", {{"id", "gone2"}, {"type", "error"}, {"from", server}}));
    dispatch(testing::make_node("iq", {{"id", "gone3"}}));
    std::size_t late = 0, unhandled = 0;
    for (const auto& record : log.records()) {
        late += record.level == Level::Debug &&
                record.text.starts_with("Received late IQ response (waiter already removed): ");
        unhandled +=
            record.level == Level::Warn && record.text.starts_with("Received unhandled IQ: ");
    }
    EXPECT_EQ(late, 1u);
    EXPECT_EQ(unhandled, 2u);
    EXPECT_TRUE(written().empty());
}

}  // namespace
}  // namespace corvana
