#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "corvana_binary/jid.hpp"
#include "corvana_runtime/channel.hpp"

// The gate through which a resident call session hands its events to the call-control task.
// Bursts of level, side and orientation reports are merged on the producer's side so that at most
// one notice of each kind waits in the control channel.
namespace corvana_core::voip {

struct ControlEvent {
    // The tags the gate treats itself; every other tag is queued as it is.
    static constexpr std::uint8_t level_report = 8;
    static constexpr std::uint8_t side_report = 9;
    static constexpr std::uint8_t participant_orientation = 10;
    static constexpr std::uint8_t orientation_notice = 11;  // made by the gate
    static constexpr std::uint8_t level_notice = 12;        // made by the gate

    ControlEvent() = default;
    ControlEvent(std::uint8_t tag, std::uint8_t value = 0,
                 std::optional<corvana_binary::Jid> participant = std::nullopt,
                 std::string text = {})
        : tag(tag), value(value), participant(std::move(participant)), text(std::move(text)) {}

    std::uint8_t tag = 0;
    std::uint8_t value = 0;  // the level, the side byte or the orientation
    std::optional<corvana_binary::Jid> participant;
    std::string text;  // the payload of the call-control task's own tags
};

// The last orientation of each call participant, for at most 32 participants.
struct OrientationRegistry {
    static constexpr std::size_t max_participants = 32;

    std::unordered_map<corvana_binary::Jid, std::uint8_t> by_participant;
    std::size_t published_len = 0;
    // Set while an orientation notice is on its way; the consumer clears it once it has read the
    // registry.
    std::atomic<bool> dirty{false};
};

// The state the gate shares with its consumer.
struct ControlShared {
    std::mutex orientations_mutex;
    OrientationRegistry orientations;
    // 0: no level pending; otherwise the highest pending level plus one (255 holds both 254 and
    // 255, the one level that does not fit). The consumer takes it and sets it back to 0.
    std::atomic<std::uint8_t> level{0};
};

class ControlGate {
  public:
    using ControlSender = corvana_runtime::Channel<ControlEvent>::Sender;
    using SideSender = corvana_runtime::Channel<std::uint8_t>::Sender;

    ControlGate(ControlSender control, SideSender side, std::shared_ptr<ControlShared> shared)
        : control_(std::move(control)), side_(std::move(side)), shared_(std::move(shared)) {}

    // True when the event was queued, merged or recorded; false when it was dropped because a
    // channel was full or closed.
    bool try_dispatch(ControlEvent event);

    const std::shared_ptr<ControlShared>& shared() const { return shared_; }

  private:
    bool dispatch_level(std::uint8_t level);
    bool dispatch_orientation(std::uint8_t orientation, corvana_binary::Jid participant);

    ControlSender control_;
    SideSender side_;
    std::shared_ptr<ControlShared> shared_;
};

}  // namespace corvana_core::voip
