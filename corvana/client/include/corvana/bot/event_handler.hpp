#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "corvana/client.hpp"
#include "corvana_core/events/event_bus.hpp"
#include "corvana_runtime/channel.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana::bot {

using corvana_core::KindMask;
using corvana_core::SharedEvent;

// The application's handler of events, called in a task of its own for every event it wants.
class Handler {
public:
    virtual ~Handler() = default;
    virtual corvana_runtime::Task<void> handle(SharedEvent event, std::shared_ptr<Client> client) = 0;
};

struct HandlerEntry {
    std::shared_ptr<Handler> handler;
    KindMask mask;
};

using EventQueue = corvana_runtime::Channel<SharedEvent>;

// The bot's one subscriber on the client's event bus. It passes events on without waiting:
// concurrently, one new task per interested handler and event, or in order, through a bounded
// queue read by a single delivery task. A full queue loses the event rather than stall the
// client. It holds the client weakly, so it never keeps a dropped client alive.
class BotEventHandler final : public corvana_core::EventHandler {
public:
    static std::shared_ptr<BotEventHandler> concurrent(std::weak_ptr<Client> client,
                                                       std::vector<HandlerEntry> handlers);
    // Also returns the receiving end of the queue for the delivery task. A capacity below 2
    // gives a one-slot queue.
    static std::pair<std::shared_ptr<BotEventHandler>, EventQueue::Receiver> ordered(
        std::weak_ptr<Client> client, std::size_t capacity);

    void handle(SharedEvent event) override;
    // Concurrent: every kind some handler wants. Ordered: every kind.
    KindMask interest() const override;

private:
    using Handlers = std::shared_ptr<const std::vector<HandlerEntry>>;
    using Delivery = std::variant<Handlers, EventQueue::Sender>;

    BotEventHandler(std::weak_ptr<Client> client, Delivery delivery);

    Delivery delivery_;
    std::weak_ptr<Client> client_;
};

// The application's callback of the ordered delivery.
using OrderedCallback = std::function<corvana_runtime::Task<void>(SharedEvent event)>;

// The task at the far end of the ordered queue: one event at a time, in queue order.
struct OrderedEventDelivery {
    // Runs until the queue is closed and drained; spawn it on the client's runtime.
    static corvana_runtime::Task<void> run(EventQueue::Receiver queue, OrderedCallback callback);
    // A callback that fails is logged and passed over, so delivery carries on.
    static corvana_runtime::Task<void> call_callback(const OrderedCallback& callback,
                                                     SharedEvent event);
};

}  // namespace corvana::bot
