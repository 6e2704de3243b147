#pragma once

#include <atomic>
#include <memory>

#include "corvana_core/events/event_bus.hpp"
#include "corvana_core/socket/noise_socket.hpp"

namespace corvana_core {

// Reports every frame the socket writes as a `FrameSent` event carrying the frame in plain text.
// That is the whole conversation unsealed, so it is off until code switches it on (a protocol
// trace); while off the socket keeps no copy of its frames.
class FrameSentEmitter final : public SentFrameObserver {
  public:
    explicit FrameSentEmitter(std::shared_ptr<EventBus> bus) : bus_(std::move(bus)) {}

    void set_enabled(bool enabled) { enabled_.store(enabled, std::memory_order_release); }

    bool is_active() const override { return enabled_.load(std::memory_order_acquire); }
    void frame_sent(SharedBytes plaintext) override;

  private:
    std::shared_ptr<EventBus> bus_;
    std::atomic<bool> enabled_{false};
};

}  // namespace corvana_core
