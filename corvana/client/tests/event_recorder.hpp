#pragma once

// Every event a client reports, in order, readable from the test while the client runs.

#include <cstddef>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "corvana_core/events/client_event.hpp"
#include "corvana_core/events/event_bus.hpp"

namespace corvana::testing {

class EventRecorder final : public corvana_core::EventHandler {
  public:
    void handle(corvana_core::SharedEvent event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    corvana_core::KindMask interest() const override { return corvana_core::KindMask::all(); }

    std::size_t count(corvana_core::EventKind kind) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& e : events_) n += e->kind() == kind;
        return n;
    }
    // The payloads of one kind, oldest first.
    template <class T>
    std::vector<T> all() const {
        std::lock_guard lock(mutex_);
        std::vector<T> out;
        for (const auto& e : events_)
            if (const auto* p = std::get_if<T>(&e->payload)) out.push_back(*p);
        return out;
    }
    template <class T>
    std::optional<T> last() const {
        std::lock_guard lock(mutex_);
        for (auto it = events_.rbegin(); it != events_.rend(); ++it)
            if (const auto* p = std::get_if<T>(&(*it)->payload)) return *p;
        return std::nullopt;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<corvana_core::SharedEvent> events_;
};

}  // namespace corvana::testing
