#include "corvana_core/voip_control/control_gate.hpp"

namespace corvana_core::voip {

bool ControlGate::try_dispatch(ControlEvent event) {
    switch (event.tag) {
        case ControlEvent::level_report:
            return dispatch_level(event.value);
        case ControlEvent::side_report:
            return side_.try_send(event.value).has_value();
        case ControlEvent::participant_orientation:
            if (event.participant)
                return dispatch_orientation(event.value, std::move(*event.participant));
            break;
        default:
            break;
    }
    return control_.try_send(std::move(event)).has_value();
}

bool ControlGate::dispatch_level(std::uint8_t level) {
    const std::uint8_t stored = level == 255 ? 255 : static_cast<std::uint8_t>(level + 1);
    std::uint8_t previous = shared_->level.load(std::memory_order_acquire);
    while (!shared_->level.compare_exchange_weak(previous, std::max(previous, stored),
                                                 std::memory_order_acq_rel)) {
    }
    // A notice is already on its way and will carry the merged maximum.
    if (previous != 0 && !control_.is_closed()) return true;
    if (control_.try_send(ControlEvent{ControlEvent::level_notice}).has_value()) return true;
    shared_->level.store(0, std::memory_order_release);
    return false;
}

bool ControlGate::dispatch_orientation(std::uint8_t orientation, corvana_binary::Jid participant) {
    auto& registry = shared_->orientations;
    bool was_dirty;
    {
        std::lock_guard lock(shared_->orientations_mutex);
        auto& map = registry.by_participant;
        if (auto it = map.find(participant); it != map.end()) {
            it->second = orientation;
        } else {
            // The map keeps no recency order: any one entry makes room.
            if (map.size() >= OrientationRegistry::max_participants) map.erase(map.begin());
            map.emplace(std::move(participant), orientation);
        }
        registry.published_len = map.size();
        was_dirty = registry.dirty.exchange(true, std::memory_order_acq_rel);
    }
    if (was_dirty) return true;
    if (control_.try_send(ControlEvent{ControlEvent::orientation_notice}).has_value()) return true;
    // The consumer will never hear of these; start afresh with the next report.
    std::lock_guard lock(shared_->orientations_mutex);
    registry.by_participant.clear();
    registry.published_len = 0;
    registry.dirty.store(false, std::memory_order_release);
    return false;
}

}  // namespace corvana_core::voip
