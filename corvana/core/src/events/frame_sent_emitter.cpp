#include "corvana_core/events/frame_sent_emitter.hpp"

namespace corvana_core {

void FrameSentEmitter::frame_sent(SharedBytes plaintext) {
    // Switched off between pick-up and write: the copy is dropped unreported.
    if (!is_active()) return;
    bus_->dispatch({event::FrameSent{std::move(plaintext)}});
}

}  // namespace corvana_core
