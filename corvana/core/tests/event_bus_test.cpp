#include "corvana_core/events/event_bus.hpp"
#include "corvana_core/events/frame_sent_emitter.hpp"

#include <set>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvana_core {
namespace {

// Keeps every event it is handed.
class Recorder final : public EventHandler {
public:
    explicit Recorder(KindMask interest = {}) : interest_(interest) {}
    void handle(SharedEvent event) override { events.push_back(std::move(event)); }
    KindMask interest() const override { return interest_; }

    std::vector<std::uint8_t> kinds() const {
        std::vector<std::uint8_t> out;
        for (const auto& event : events) out.push_back(event->kind_index());
        return out;
    }

    std::vector<SharedEvent> events;

private:
    KindMask interest_;
};

ClientEvent event_of_kind(std::uint8_t kind) {
    // Any alternative will do; build the one at position `kind` with its default value.
    ClientEvent event;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((I == kind ? (event.payload.emplace<I>(), 0) : 0), ...);
    }(std::make_index_sequence<event_kind_count>());
    return event;
}

TEST(ClientEvent, KindNumbersAndNames) {
    struct Case {
        ClientEvent event;
        std::uint8_t kind;
        std::string_view name;
    };
    const Case cases[] = {
        {{event::Connected{}}, 0, "Connected"},
        {{event::ConnectFailure{}}, 48, "ConnectFailure"},
        {{event::MessageNack{}}, 57, "MessageNack"},
        {{event::PairingQrExpired{}}, 58, "PairingQrExpired"},
        {{event::PairingCodeFailed{"no"}}, 59, "PairingCodeFailed"},
        {{event::FrameSent{}}, 62, "FrameSent"},
        {{event::QuickReplyUpdate{}}, 64, "QuickReplyUpdate"},
        {{event::OfflineSyncProgress{}}, 70, "OfflineSyncProgress"},
        {{event::FavoritesUpdate{}}, 74, "FavoritesUpdate"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.event.kind_index(), c.kind) << c.name;
        EXPECT_EQ(event_kind_name(c.event.kind()), c.name);
    }

    std::set<std::string_view> names;
    for (std::uint8_t kind = 0; kind < event_kind_count; ++kind) {
        EXPECT_EQ(event_of_kind(kind).kind_index(), kind);
        names.insert(event_kind_name(static_cast<EventKind>(kind)));
    }
    EXPECT_EQ(names.size(), event_kind_count);
}

TEST(KindMask, BitsOfBothWords) {
    EXPECT_EQ(KindMask::of({EventKind::Connected}), (KindMask{1, 0}));
    EXPECT_EQ(KindMask::of({EventKind::QuickReplyUpdate}), (KindMask{0, 1}));
    EXPECT_EQ(KindMask::of({EventKind::OfflineSyncProgress}), (KindMask{0, 1u << 6}));
    EXPECT_TRUE(KindMask::all().has(74));
    EXPECT_FALSE(KindMask::all().has(75));
    EXPECT_TRUE(KindMask::of({EventKind::PairingCode}).has(6));
    EXPECT_FALSE(KindMask::of({EventKind::PairingCode}).has(70));
}

TEST(EventBus, HandlersGetOnlyTheKindsTheirMaskHas) {
    struct Case {
        const char* name;
        KindMask mask;
        std::vector<std::uint8_t> received;
    };
    const std::vector<std::uint8_t> dispatched = {0, 6, 64, 70, 74};
    const Case cases[] = {
        {"bit 64 only", {0, 1}, {64}},
        {"bit 0 only", {1, 0}, {0}},
        {"kinds 74 and 0", KindMask::of({EventKind::FavoritesUpdate, EventKind::Connected}), {0, 74}},
        {"kind 70 in the high word", KindMask::of({EventKind::OfflineSyncProgress}), {70}},
        {"every kind", KindMask::all(), dispatched},
    };
    for (const auto& c : cases) {
        auto bus = std::make_shared<EventBus>();
        auto recorder = std::make_shared<Recorder>();
        bus->subscribe(c.mask, recorder);
        for (std::uint8_t kind : dispatched) bus->dispatch(event_of_kind(kind));
        EXPECT_EQ(recorder->kinds(), c.received) << c.name;
    }
}

TEST(EventBus, HandlersShareOneEventInSubscriptionOrder) {
    auto bus = std::make_shared<EventBus>();
    std::vector<int> order;
    class Tagged final : public EventHandler {
    public:
        Tagged(std::vector<int>& order, int tag) : order_(order), tag_(tag) {}
        void handle(SharedEvent event) override {
            order_.push_back(tag_);
            seen = event;
        }
        KindMask interest() const override { return {}; }
        SharedEvent seen;

    private:
        std::vector<int>& order_;
        int tag_;
    };
    auto first = std::make_shared<Tagged>(order, 1);
    auto second = std::make_shared<Tagged>(order, 2);
    const auto mask = KindMask::of({EventKind::PairingCodeFailed});
    const auto a = bus->subscribe(mask, first);
    const auto b = bus->subscribe(mask, second);

    bus->dispatch({event::PairingCodeFailed{"wrong code"}});

    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    ASSERT_TRUE(first->seen);
    EXPECT_EQ(first->seen.get(), second->seen.get());
    EXPECT_EQ(std::get<event::PairingCodeFailed>(first->seen->payload).error, "wrong code");
    EXPECT_EQ(a.id, 1u);
    EXPECT_EQ(b.id, 2u);
    EXPECT_TRUE(b.active);
    EXPECT_EQ(b.bus.lock(), bus);
}

TEST(EventBus, HandlerMaySubscribeAnotherWhileHandling) {
    auto bus = std::make_shared<EventBus>();
    auto late = std::make_shared<Recorder>();
    class Subscriber final : public EventHandler {
    public:
        Subscriber(std::weak_ptr<EventBus> bus, std::shared_ptr<Recorder> late)
            : bus_(std::move(bus)), late_(std::move(late)) {}
        void handle(SharedEvent) override {
            if (late_) bus_.lock()->subscribe(KindMask::all(), std::exchange(late_, nullptr));
        }
        KindMask interest() const override { return {}; }

    private:
        std::weak_ptr<EventBus> bus_;
        std::shared_ptr<Recorder> late_;
    };
    bus->subscribe(KindMask::all(), std::make_shared<Subscriber>(bus, late));

    bus->dispatch({event::Connected{}});
    EXPECT_TRUE(late->events.empty());
    bus->dispatch({event::StreamReplaced{}});
    EXPECT_EQ(late->kinds(), (std::vector<std::uint8_t>{46}));
}

TEST(ClientEvent, DebugFormsShowLengthsOfCodesAndFrames) {
    using namespace std::chrono_literals;
    const corvana_binary::SharedBytes frame(std::vector<std::uint8_t>{'s', 'e', 'c', 'r', 'e', 't'});
    struct Case {
        ClientEvent event;
        std::string debug;
        std::string_view hidden;
    };
    const Case cases[] = {
        {{event::FrameSent{frame}}, "FrameSent { plaintext: <6 bytes> }", "secret"},
        {{event::PairingCode{"ABCD1234", 180s}}, "PairingCode { code: <8 bytes>, valid_for: 180s }",
         "ABCD1234"},
        {{event::PairingQrCode{"2@ref,noisekey,identitykey,adv", 20s}},
         "PairingQrCode { code: <30 bytes>, time_left: 20s }", "noisekey"},
        {{event::StreamReplaced{}}, "StreamReplaced", ""},
        {{event::PairingCodeExpired{true}}, "PairingCodeExpired { force_manual: true }", ""},
        {{event::PairingQrExpired{true}}, "PairingQrExpired { disconnecting: true }", ""},
        {{event::ConnectFailure{ConnectFailureReason::unknown(404), "gone", nullptr}},
         "ConnectFailure { reason: Unknown(404) }", "gone"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.event.debug_string(), c.debug);
        EXPECT_EQ(fmt::format("{}", c.event), c.debug);
        if (!c.hidden.empty()) {
            EXPECT_EQ(c.event.debug_string().find(c.hidden), std::string::npos);
        }
    }
}

TEST(ClientEvent, AppStateUpdatesShareOneShape) {
    event::StarUpdate star;
    star.jid = corvana_binary::Jid("1", corvana_binary::JidServer::Lid);
    star.message = event::ActionMessageKey{star.jid, std::nullopt, "3EB0AA", true};
    star.from_full_sync = true;
    const ClientEvent e{star};
    EXPECT_EQ(e.kind(), EventKind::StarUpdate);
    EXPECT_EQ(std::get<event::StarUpdate>(e.payload).message->id, "3EB0AA");
    // Message labels and chat labels carry the same action record but stay distinct kinds.
    EXPECT_EQ(ClientEvent{event::MessageLabelAssociationUpdate{}}.kind_index(), 63);
    EXPECT_EQ(ClientEvent{event::LabelAssociationUpdate{}}.kind_index(), 38);
}

TEST(ClientEvent, StanzaReadersFillTheirKinds) {
    using corvana_binary::Jid;
    using corvana_binary::JidServer;
    using corvana_binary::NodeBuilder;
    const Jid from("5", JidServer::Pn);
    const auto node = NodeBuilder("chatstate")
                          .attr_jid("from", from)
                          .children({NodeBuilder("composing").attr("media", "audio").build()})
                          .build();
    auto stanza = chatstate::parse_stanza(node.as_ref());
    ASSERT_TRUE(stanza.has_value());
    const ClientEvent presence{*stanza};
    EXPECT_EQ(presence.kind(), EventKind::ChatPresence);
    EXPECT_EQ(std::get<event::ChatPresence>(presence.payload).from, from);
    EXPECT_EQ(std::get<event::ChatPresence>(presence.payload).state, ChatState::Recording);

    event::Receipt receipt;
    receipt.type = receipt::parse_type("read");
    const ClientEvent read{receipt};
    EXPECT_EQ(read.kind(), EventKind::Receipt);
    EXPECT_EQ(std::get<event::Receipt>(read.payload).type.kind, ReceiptType::Read);
    // A receipt without a type is a delivery receipt.
    EXPECT_EQ(event::Receipt{}.type.kind, ReceiptType::Delivered);
}

TEST(ClientEvent, CollectionTexts) {
    struct Case {
        AppStateCollection collection;
        std::string_view text;
    };
    const Case cases[] = {
        {AppStateCollection::CriticalBlock, "critical_block"},
        {AppStateCollection::CriticalUnblockLow, "critical_unblock_low"},
        {AppStateCollection::RegularLow, "regular_low"},
        {AppStateCollection::RegularHigh, "regular_high"},
        {AppStateCollection::Regular, "regular"},
        {AppStateCollection::Unknown, "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(event::app_state_collection_text(c.collection), c.text);
}

TEST(FrameSentEmitter, OffUntilSwitchedOn) {
    auto bus = std::make_shared<EventBus>();
    auto recorder = std::make_shared<Recorder>();
    bus->subscribe(KindMask::of({EventKind::FrameSent}), recorder);
    FrameSentEmitter emitter(bus);
    const corvana_binary::SharedBytes frame(std::vector<std::uint8_t>{1, 2, 3});

    EXPECT_FALSE(emitter.is_active());
    emitter.frame_sent(frame);
    EXPECT_TRUE(recorder->events.empty());

    emitter.set_enabled(true);
    EXPECT_TRUE(emitter.is_active());
    emitter.frame_sent(frame);
    ASSERT_EQ(recorder->kinds(), (std::vector<std::uint8_t>{62}));
    const auto& sent = std::get<event::FrameSent>(recorder->events[0]->payload);
    EXPECT_EQ(sent.plaintext.data(), frame.data());  // shared, not copied

    emitter.set_enabled(false);
    emitter.frame_sent(frame);
    EXPECT_EQ(recorder->events.size(), 1u);
}

}  // namespace
}  // namespace corvana_core
