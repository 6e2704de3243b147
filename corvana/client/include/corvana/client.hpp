#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "corvana_core/events/event_bus.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana {

// Counters the client keeps about itself.
struct ClientStats {
    // Events the ordered delivery lost because its queue was full.
    std::atomic<std::uint64_t> ordered_events_dropped{0};
};

// The protocol client. Shared: tasks it starts hold it, handlers hold it weakly.
class Client : public std::enable_shared_from_this<Client> {
public:
    explicit Client(corvana_runtime::Runtime& runtime);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    corvana_runtime::Runtime& runtime() const { return runtime_; }
    const std::shared_ptr<corvana_core::EventBus>& event_bus() const { return event_bus_; }
    ClientStats& stats() { return stats_; }

private:
    corvana_runtime::Runtime& runtime_;
    std::shared_ptr<corvana_core::EventBus> event_bus_;
    ClientStats stats_;
};

}  // namespace corvana
