#include "corvana_core/events/event_bus.hpp"

#include <set>
#include <vector>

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

}  // namespace
}  // namespace corvana_core
