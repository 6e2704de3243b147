#include "corvana/bot/event_handler.hpp"

#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "client_fixture.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace corvana::bot {
namespace {

namespace event = corvana_core::event;
using corvana_core::ClientEvent;
using corvana_core::EventKind;
using corvana_runtime::Task;
using corvana_runtime::TestRuntime;
using corvana_runtime::log::Level;
using mivo_test_service::LogCapture;

SharedEvent shared(ClientEvent event) {
    return std::make_shared<const ClientEvent>(std::move(event));
}

// Notes the kind of every event it handles, and the client it was handed.
class Recorder final : public Handler {
public:
    Task<void> handle(SharedEvent event, std::shared_ptr<Client> client) override {
        kinds.push_back(event->kind_index());
        clients.push_back(std::move(client));
        co_return;
    }
    std::vector<std::uint8_t> kinds;
    std::vector<std::shared_ptr<Client>> clients;
};

struct BotTest : ::testing::Test {
    TestRuntime runtime;
    std::shared_ptr<Client> client = testing::make_test_client(runtime).client;
};

TEST_F(BotTest, ConcurrentStartsOneTaskPerInterestedHandler) {
    auto presence = std::make_shared<Recorder>();
    auto pairing = std::make_shared<Recorder>();
    auto sync = std::make_shared<Recorder>();
    auto handler = BotEventHandler::concurrent(
        client, {{presence, KindMask::of({EventKind::Presence})},
                 {pairing, KindMask::of({EventKind::PairingCode})},
                 {sync, KindMask::of({EventKind::OfflineSyncProgress})}});
    EXPECT_EQ(handler->interest(), KindMask::of({EventKind::Presence, EventKind::PairingCode,
                                                 EventKind::OfflineSyncProgress}));

    handler->handle(shared({event::Presence{}}));
    // Kind 70 is bit 6 of the high word, not kind 6.
    handler->handle(shared({event::OfflineSyncProgress{}}));
    runtime.run_until_idle();

    EXPECT_EQ(presence->kinds, (std::vector<std::uint8_t>{15}));
    EXPECT_TRUE(pairing->kinds.empty());
    EXPECT_EQ(sync->kinds, (std::vector<std::uint8_t>{70}));
    EXPECT_EQ(presence->clients.front(), client);
}

TEST_F(BotTest, ConcurrentDropsEventsOnceTheClientIsGone) {
    auto recorder = std::make_shared<Recorder>();
    auto handler = BotEventHandler::concurrent(client, {{recorder, KindMask::all()}});
    client.reset();

    handler->handle(shared({event::Connected{}}));
    runtime.run_until_idle();

    EXPECT_TRUE(recorder->kinds.empty());
}

TEST_F(BotTest, OrderedQueueFullDropsCountsAndWarns) {
    LogCapture log;
    auto [handler, queue] = BotEventHandler::ordered(client, 1);
    EXPECT_EQ(handler->interest(), KindMask::all());

    handler->handle(shared({event::Connected{}}));
    handler->handle(shared({event::MuteUpdate{}}));

    EXPECT_EQ(client->stats().ordered_events_dropped, 1u);
    EXPECT_EQ(log.count(Level::Warn, "ordered event delivery queue full; dropping MuteUpdate event"),
              1u);
    auto kept = queue.try_receive();
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)->kind(), EventKind::Connected);
}

TEST_F(BotTest, OrderedQueueClosedDropsWithoutCounting) {
    LogCapture log;
    auto [handler, queue] = BotEventHandler::ordered(client, 4);
    queue.close();

    handler->handle(shared({event::Connected{}}));

    EXPECT_EQ(client->stats().ordered_events_dropped, 0u);
    EXPECT_EQ(log.count(Level::Debug, "ordered event delivery channel closed; dropping event"), 1u);
}

TEST_F(BotTest, OrderedDeliveryKeepsBusOrderAndSurvivesAFailingCallback) {
    LogCapture log;
    auto [handler, queue] = BotEventHandler::ordered(client, 8);
    client->event_bus()->subscribe(handler->interest(), handler);

    std::vector<std::uint8_t> delivered;
    OrderedCallback callback = [&delivered](SharedEvent event) -> Task<void> {
        delivered.push_back(event->kind_index());
        if (event->kind() == EventKind::Receipt) throw std::runtime_error("callback failed");
        co_return;
    };
    runtime.spawn_detached(OrderedEventDelivery::run(std::move(queue), std::move(callback)));

    for (ClientEvent event : {ClientEvent{event::Message{}}, ClientEvent{event::Receipt{}},
                              ClientEvent{event::Presence{}}}) {
        client->event_bus()->dispatch(std::move(event));
    }
    runtime.run_until_idle();

    EXPECT_EQ(delivered, (std::vector<std::uint8_t>{10, 11, 15}));
    EXPECT_EQ(log.count(Level::Warn, "ordered event delivery callback panicked; continuing"), 1u);
}

}  // namespace
}  // namespace corvana::bot
