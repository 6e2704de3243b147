#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "corvana_core/events/client_event.hpp"

namespace corvana_core {

using SharedEvent = std::shared_ptr<const ClientEvent>;

// A subscriber of the event bus. `handle` runs on the dispatching task and must not block: a
// handler that has work to do hands the event on to a queue or a task of its own.
class EventHandler {
public:
    virtual ~EventHandler() = default;
    virtual void handle(SharedEvent event) = 0;
    // The kinds the handler wants when it is registered without a mask of its own.
    virtual KindMask interest() const = 0;
};

class EventBus;

// Returned by `EventBus::subscribe`. Dropping it does not unsubscribe: subscriptions last as
// long as the bus.
struct EventSubscription {
    std::weak_ptr<EventBus> bus;
    std::uint64_t id = 0;
    bool active = true;
};

// Hands every event the client reports to the handlers that asked for its kind, in the order
// they subscribed, all sharing one copy of the event. A kind nobody wants costs one atomic load.
class EventBus : public std::enable_shared_from_this<EventBus> {
public:
    EventBus();

    EventSubscription subscribe(KindMask mask, std::shared_ptr<EventHandler> handler);
    void dispatch(ClientEvent event);
    // Every kind some handler has subscribed to; kinds are never taken out again.
    KindMask subscribed_kinds() const {
        return {union_low_.load(std::memory_order_acquire),
                union_high_.load(std::memory_order_acquire)};
    }

private:
    struct Entry {
        std::shared_ptr<EventHandler> handler;
        KindMask mask;
        std::uint64_t id;
    };
    using Entries = std::vector<Entry>;

    // Replaced whole on every subscription, so dispatch reads a snapshot and holds no lock
    // while handlers run; a handler may subscribe or dispatch itself.
    mutable std::shared_mutex mutex_;
    std::shared_ptr<const Entries> handlers_;
    std::uint64_t next_id_ = 1;
    // Every kind some handler wants; only ever grows.
    std::atomic<std::uint64_t> union_low_{0};
    std::atomic<std::uint64_t> union_high_{0};
};

}  // namespace corvana_core
