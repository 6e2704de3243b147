#include "corvana_core/events/event_bus.hpp"

#include <mutex>
#include <utility>

namespace corvana_core {

EventBus::EventBus() : handlers_(std::make_shared<const Entries>()) {}

EventSubscription EventBus::subscribe(KindMask mask, std::shared_ptr<EventHandler> handler) {
    std::unique_lock lock(mutex_);
    const std::uint64_t id = next_id_++;
    auto entries = std::make_shared<Entries>();
    entries->reserve(handlers_->size() + 1);
    entries->insert(entries->end(), handlers_->begin(), handlers_->end());
    entries->push_back({std::move(handler), mask, id});
    union_low_.fetch_or(mask.low, std::memory_order_release);
    union_high_.fetch_or(mask.high, std::memory_order_release);
    handlers_ = std::move(entries);
    return {weak_from_this(), id, true};
}

void EventBus::dispatch(ClientEvent event) {
    const std::uint8_t kind = event.kind_index();
    const KindMask wanted{union_low_.load(std::memory_order_acquire),
                          union_high_.load(std::memory_order_acquire)};
    if (!wanted.has(kind)) return;

    std::shared_ptr<const Entries> snapshot;
    {
        std::shared_lock lock(mutex_);
        snapshot = handlers_;
    }
    const auto shared = std::make_shared<const ClientEvent>(std::move(event));
    for (const Entry& entry : *snapshot) {
        if (entry.mask.has(kind)) entry.handler->handle(shared);
    }
}

}  // namespace corvana_core
