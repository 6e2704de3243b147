#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana/client.hpp"
#include "corvana_core/events/event_bus.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "wire_fixture.hpp"

namespace corvana {
namespace {

using corvana_binary::Jid;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_core::ClientEvent;
using corvana_core::EventKind;
using corvana_core::KindMask;
using corvana_runtime::Task;
using corvana_runtime::log::Level;
using mivo_test_service::LogCapture;
using testing::WireFixture;

// A router that serves the given tags; records what it ran and may acknowledge on its own.
class RecordingRoutes final : public StanzaRoutes {
public:
    explicit RecordingRoutes(std::vector<std::string> tags) : tags_(std::move(tags)) {}
    bool serves(std::string_view tag) const override {
        for (const auto& t : tags_)
            if (t == tag) return true;
        return false;
    }
    Task<std::optional<bool>> route(std::shared_ptr<Client>, SharedNode node, AckFlag acked) const override {
        if (!serves(node->tag.view())) co_return std::nullopt;
        routed->push_back(node->tag.str());
        if (set_acked) acked->store(true);
        co_return handled;
    }
    std::shared_ptr<std::vector<std::string>> routed = std::make_shared<std::vector<std::string>>();
    bool set_acked = false;
    bool handled = true;

private:
    std::vector<std::string> tags_;
};

class RecordingInbound final : public InboundHooks {
public:
    Task<void> handle_message_stanza(std::shared_ptr<Client>, SharedNode node, AckFlag acked) override {
        messages.push_back(node);
        if (ack_messages) acked->store(true);
        co_return;
    }
    void handle_receipt(std::shared_ptr<Client>, SharedNode node) override { receipts.push_back(node); }
    std::vector<SharedNode> messages;
    std::vector<SharedNode> receipts;
    bool ack_messages = false;
};

class RecordingEvents final : public corvana_core::EventHandler {
public:
    void handle(corvana_core::SharedEvent event) override { events.push_back(std::move(event)); }
    KindMask interest() const override { return KindMask::all(); }
    std::vector<corvana_core::SharedEvent> events;
};

class TakeAll final : public StanzaInterceptor {
public:
    bool intercept(const SharedNode& node) override {
        seen.push_back(node->tag.str());
        return true;
    }
    std::vector<std::string> seen;
};

struct DispatchTest : WireFixture {
    std::shared_ptr<RecordingRoutes> routes = std::make_shared<RecordingRoutes>(std::vector<std::string>{
        "message", "receipt", "iq", "success", "failure", "stream:error", "ib", "notification", "ack",
        "chatstate", "call", "presence"});
    std::shared_ptr<RecordingInbound> inbound = std::make_shared<RecordingInbound>();
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();

    DispatchTest() {
        made = testing::make_test_client(runtime, [&](ClientParts& parts) { parts.hooks.inbound = inbound; });
        give_own_pn();
        client->set_stanza_routes(routes);
        client->event_bus()->subscribe(KindMask::all(), events);
        connect();
    }

    // The acks written so far, as "class id" texts.
    std::vector<std::string> acks_written() {
        std::vector<std::string> out;
        for (const auto& node : written()) {
            EXPECT_EQ(node.tag, "ack");
            out.push_back(node.attr_text("class").value_or("?") + " " + node.attr_text("id").value_or("?"));
        }
        return out;
    }
};

Node stanza(std::string_view tag, std::string id, std::optional<std::string> from) {
    auto b = NodeBuilder::with_tag(std::string(tag));
    b.attr_string("id", std::move(id));
    if (from) b.attr_string("from", *from);
    return b.build();
}

TEST_F(DispatchTest, AckResolvesItsWaiterOnTheFastAndTheFullPath) {
    for (bool offline_active : {false, true}) {
        SCOPED_TRACE(offline_active);
        if (offline_active) client->offline_sync_tracker().announce(5, {});
        auto [tx, rx] = corvana_runtime::OneShot<SharedNode>::make();
        client->response_waiters().insert("m1", ResponseWaiter{ResponseWaiter::Response{std::move(tx)}});
        dispatch(NodeBuilder("ack").attr("id", "m1").attr("class", "message").build());
        auto got = rx.try_receive();
        ASSERT_TRUE(got);
        EXPECT_EQ((*got)->attr_text("class"), "message");
        EXPECT_TRUE(routes->routed->empty());  // acks never reach the router here
    }
}

TEST_F(DispatchTest, OfflineStanzasAreCountedUntilTheAnnouncedNumber) {
    LogCapture log;
    dispatch(NodeBuilder("ib").child(NodeBuilder("offline_preview").attr("count", "3").build()).build());
    EXPECT_TRUE(client->offline_sync_tracker().active());
    for (int i = 0; i < 4; ++i)
        dispatch(NodeBuilder("notification").attr("id", std::to_string(i)).attr("offline", "1").build());
    EXPECT_FALSE(client->offline_sync_tracker().active());
    EXPECT_EQ(client->offline_sync_tracker().processed(), 3u);
    EXPECT_EQ(log.count(Level::Debug, "Sync STARTED: Expecting 3 items."), 1u);
    EXPECT_EQ(log.count(Level::Trace, "Sync Progress: 3/3"), 1u);
}

TEST_F(DispatchTest, OfflineMarkersOfAnIbTable) {
    struct Case {
        std::string count;
        bool active;
    };
    const Case cases[] = {{"+5", true}, {"-5", false}, {"5a", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        client->offline_sync_tracker().reset();
        client->offline_sync_tracker().announce(9, {});
        dispatch(NodeBuilder("ib").child(NodeBuilder("offline_preview").attr("count", c.count).build()).build());
        EXPECT_EQ(client->offline_sync_tracker().active(), c.active);
    }
    // The end marker ends an active phase; it changes nothing on an idle one.
    client->offline_sync_tracker().announce(9, {});
    dispatch(NodeBuilder("ib").child(NodeBuilder("offline").build()).build());
    EXPECT_FALSE(client->offline_sync_tracker().active());
}

TEST_F(DispatchTest, IqAnswersGoToTheirWaiterWhateverTheType) {
    auto [tx, rx] = corvana_runtime::OneShot<SharedNode>::make();
    client->response_waiters().insert("q1", ResponseWaiter{ResponseWaiter::Response{std::move(tx)}});
    dispatch(NodeBuilder("iq").attr("id", "q1").attr("type", "get").build());
    EXPECT_TRUE(rx.try_receive());
    EXPECT_TRUE(routes->routed->empty());

    // Without a waiter the same stanza is a server request for the router.
    dispatch(NodeBuilder("iq").attr("id", "q1").attr("type", "get").build());
    EXPECT_EQ(*routes->routed, std::vector<std::string>{"iq"});
}

TEST_F(DispatchTest, IqOnAPhashCheckIsDroppedWithTheCheck) {
    LogCapture log;
    ResponseWaiter::PhashCheck check;
    check.expected_phash = "h";
    client->response_waiters().insert("p1", ResponseWaiter{std::move(check)});
    dispatch(NodeBuilder("iq").attr("id", "p1").attr("type", "result").build());
    EXPECT_FALSE(client->response_waiters().contains("p1"));
    EXPECT_TRUE(routes->routed->empty());
    EXPECT_EQ(log.count(Level::Warn, "IQ id collided with a pending phash waiter; dropping the phash check"), 1u);
}

TEST_F(DispatchTest, StreamEndIsReportedThenEndsTheConnection) {
    client->set_raw_node_delivery(true);
    auto signal = client->connection_shutdown_signal();
    dispatch(NodeBuilder("xmlstreamend").build());
    EXPECT_TRUE(signal->has_fired());
    ASSERT_EQ(events->events.size(), 1u);
    EXPECT_EQ(events->events[0]->kind(), EventKind::RawNode);
    EXPECT_TRUE(routes->routed->empty());
}

TEST_F(DispatchTest, AcknowledgementsOfRoutedStanzas) {
    struct Case {
        const char* name;
        Node node;
        bool handler_acks;
        std::vector<std::string> acks;
    };
    Case cases[] = {
        {"notification", stanza("notification", "n1", "1@lid"), false, {"notification n1"}},
        {"notification acked by its handler", stanza("notification", "n2", "1@lid"), true, {}},
        {"notification without from", stanza("notification", "n3", std::nullopt), false, {}},
        {"presence", stanza("presence", "p1", "1@lid"), false, {}},
        {"call", stanza("call", "c1", "1@lid"), false, {"call c1"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        routes->set_acked = c.handler_acks;
        dispatch(std::move(c.node));
        EXPECT_EQ(acks_written(), c.acks);
    }
}

TEST_F(DispatchTest, UnknownStanzaIsAcknowledgedOnce) {
    LogCapture log;
    dispatch(stanza("frobnicate", "u1", "1@lid"));
    EXPECT_EQ(acks_written(), std::vector<std::string>{"frobnicate u1"});
    EXPECT_EQ(log.count(Level::Warn, "Received unknown top-level node: <frobnicate id=\"u1\" from=\"1@lid\"/>"), 1u);

    // A handler that says "not handled" is a missing handler.
    routes->handled = false;
    dispatch(stanza("notification", "u2", "1@lid"));
    EXPECT_EQ(acks_written(), std::vector<std::string>{"notification u2"});
}

TEST_F(DispatchTest, MessagesAndStatusesGoToTheReceivePipeline) {
    dispatch(stanza("status", "s1", "status@broadcast"));
    dispatch(stanza("status", "s2", "1@lid"));
    dispatch(stanza("message", "m1", "120@newsletter"));
    dispatch(stanza("message", "m2", "1@lid"));
    dispatch(stanza("receipt", "r1", "1@lid"));
    ASSERT_EQ(inbound->messages.size(), 3u);
    EXPECT_EQ(inbound->messages[0]->attr_text("id"), "s1");
    EXPECT_EQ(inbound->messages[1]->attr_text("id"), "m1");
    EXPECT_EQ(inbound->messages[2]->attr_text("id"), "m2");
    EXPECT_EQ(inbound->receipts.size(), 1u);
    // The pipeline left them unacknowledged: the status and channel message, and the receipt,
    // are acknowledged here; an ordinary message is the pipeline's own business. A status from
    // anyone else goes by its tag, which no handler serves: acknowledged as unknown.
    EXPECT_TRUE(routes->routed->empty());
    EXPECT_EQ(acks_written(),
              (std::vector<std::string>{"status s1", "status s2", "message m1", "receipt r1"}));
}

TEST_F(DispatchTest, InterceptorsTakeStanzasButNeverPingsOrSessionStanzas) {
    auto interceptor = std::make_shared<TakeAll>();
    client->add_stanza_interceptor(interceptor);
    dispatch(NodeBuilder("iq").attr("type", "get").attr("id", "g").child(NodeBuilder("ping").build()).build());
    dispatch(NodeBuilder("success").build());
    EXPECT_TRUE(interceptor->seen.empty());
    EXPECT_EQ(*routes->routed, (std::vector<std::string>{"iq", "success"}));

    dispatch(stanza("notification", "n1", "1@lid"));  // needs an ack: acknowledged
    dispatch(stanza("presence", "p1", "1@lid"));      // served by a handler: left alone
    dispatch(stanza("frobnicate", "f1", "1@lid"));    // nobody's: acknowledged
    EXPECT_EQ(interceptor->seen, (std::vector<std::string>{"notification", "presence", "frobnicate"}));
    EXPECT_EQ(routes->routed->size(), 2u);
    EXPECT_EQ(acks_written(), (std::vector<std::string>{"notification n1", "frobnicate f1"}));

    client->remove_stanza_interceptor(interceptor);
    dispatch(stanza("presence", "p2", "1@lid"));
    EXPECT_EQ(interceptor->seen.size(), 3u);
}

TEST_F(DispatchTest, IncomingNodeWaitersSeeStanzasThatGoOn) {
    auto rx = client->wait_for_node(NodeFilter{"notification", {}});
    dispatch(stanza("notification", "n1", "1@lid"));
    EXPECT_TRUE(rx.try_receive());
    EXPECT_EQ(*routes->routed, std::vector<std::string>{"notification"});
    EXPECT_EQ(client->incoming_node_waiter_count(), 0u);
}

TEST_F(DispatchTest, NacksAreLoggedReportedAndStillResolveTheWaiter) {
    LogCapture log;
    auto [tx, rx] = corvana_runtime::OneShot<SharedNode>::make();
    client->response_waiters().insert("m9", ResponseWaiter{ResponseWaiter::Response{std::move(tx)}});
    dispatch(NodeBuilder("ack").attr("id", "m9").attr("error", "479").attr("from", "1@lid").build());
    EXPECT_TRUE(rx.try_receive());
    EXPECT_EQ(log.count(Level::Warn,
                        "Received 479 (SmaxInvalid) nack for msg m9. A stanza field has an incorrect "
                        "format (e.g. wrong JID format or content type)."),
              1u);
    ASSERT_EQ(events->events.size(), 1u);
    const auto& nack = std::get<corvana_core::event::MessageNack>(events->events[0]->payload);
    EXPECT_EQ(nack.message_id, "m9");
    EXPECT_EQ(nack.code, 479);

    // Without an id: the log, no event, nothing resolved.
    dispatch(NodeBuilder("ack").attr("error", "500").build());
    EXPECT_EQ(events->events.size(), 1u);
}

Task<void> run_resend(std::shared_ptr<corvana_runtime::Notify> gate,
                      std::shared_ptr<std::vector<int>> finished, int n) {
    co_await gate->notified();
    finished->push_back(n);
}

TEST_F(DispatchTest, RefreshLidOnAnAckOrAnAnswerStartsARefresh) {
    // Nobody answers the queries here: each refresh that starts stays in flight.
    EXPECT_FALSE(client->handle_ack(std::make_shared<const Node>(
        NodeBuilder("ack").attr("id", "x").attr("refresh_lid", "true").attr("from", "12@pn.ruvevidu.net").build())));
    runtime.run_until_idle();
    EXPECT_EQ(client->lid_refreshes_in_flight(), 1u);
    EXPECT_FALSE(client->handle_ack(std::make_shared<const Node>(
        NodeBuilder("ack").attr("id", "y").attr("refresh_lid", "true").attr("from", "no address").build())));
    EXPECT_FALSE(client->handle_ack(std::make_shared<const Node>(
        NodeBuilder("ack").attr("id", "z").attr("refresh_lid", "True").attr("from", "13@pn.ruvevidu.net").build())));
    runtime.run_until_idle();
    EXPECT_EQ(client->lid_refreshes_in_flight(), 1u);

    auto [tx, rx] = corvana_runtime::OneShot<SharedNode>::make();
    client->response_waiters().insert("q1", ResponseWaiter{ResponseWaiter::Response{std::move(tx)}});
    dispatch(NodeBuilder("iq").attr("id", "q1").attr("type", "result").attr("refresh_lid", "true")
                 .attr("from", "13@pn.ruvevidu.net").build());
    runtime.run_until_idle();
    EXPECT_TRUE(rx.try_receive());
    EXPECT_EQ(client->lid_refreshes_in_flight(), 2u);
}

TEST_F(DispatchTest, PhashMismatchResendsOnce) {
    int resends = 0;
    auto resend = [&resends]() -> Task<void> {
        ++resends;
        co_return;
    };
    for (const char* phash : {"same", "other"}) {
        ResponseWaiter::PhashCheck check;
        check.expected_phash = "same";
        check.group = Jid::group("123-456");
        check.resend = resend;
        client->response_waiters().insert("g1", ResponseWaiter{std::move(check)});
        dispatch(NodeBuilder("ack").attr("id", "g1").attr("phash", phash).build());
    }
    EXPECT_EQ(resends, 1);
}

TEST_F(DispatchTest, ASecondAnswerWithTheSameIdFindsNoWaiter) {
    auto [tx, rx] = corvana_runtime::OneShot<SharedNode>::make();
    client->response_waiters().insert("d1", ResponseWaiter{ResponseWaiter::Response{std::move(tx)}});
    dispatch(NodeBuilder("iq").attr("id", "d1").attr("type", "result").build());
    dispatch(NodeBuilder("iq").attr("id", "d1").attr("type", "result").build());
    EXPECT_TRUE(rx.try_receive());
    EXPECT_EQ(*routes->routed, std::vector<std::string>{"iq"});  // the late one is a server request
}

TEST_F(DispatchTest, AnAckOnAStreamingWaiterDropsIt) {
    LogCapture log;
    int calls = 0;
    client->response_waiters().insert(
        "s1", ResponseWaiter{ResponseWaiter::Streaming{[&calls](StreamingAnswer) { ++calls; }}});
    dispatch(NodeBuilder("ack").attr("id", "s1").build());
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(client->response_waiters().contains("s1"));
    EXPECT_EQ(log.count(Level::Warn, "ack id collided with a pending streaming IQ waiter; dropping the waiter"), 1u);
}

TEST_F(DispatchTest, ANewerRepairSupersedesAnOlderResendInFlight) {
    // Each resend waits until the test lets it finish.
    auto gate = std::make_shared<corvana_runtime::Notify>();
    auto finished = std::make_shared<std::vector<int>>();
    auto resend_number = [gate, finished](int n) {
        return [gate, finished, n]() -> Task<void> { return run_resend(gate, finished, n); };
    };
    for (int n : {1, 2}) {
        ResponseWaiter::PhashCheck check;
        check.expected_phash = "same";
        check.group = Jid::group("123-456");
        check.resend = resend_number(n);
        check.supersede = true;
        client->response_waiters().insert("g1", ResponseWaiter{std::move(check)});
        dispatch(NodeBuilder("ack").attr("id", "g1").attr("phash", "other").build());
    }
    gate->notify_waiters();
    runtime.run_until_idle();
    EXPECT_EQ(*finished, std::vector<int>{2});
}

}  // namespace
}  // namespace corvana
