#pragma once

#include "corvana_core/appstate/decoded_mutation.hpp"
#include "corvana_core/events/event_bus.hpp"

namespace corvana::features {

// The link-preview privacy setting arriving through app-state sync.
struct DisableLinkPreviewsUpdate {
    static constexpr std::string_view label = "DisableLinkPreviewsUpdate";

    // Not handled unless a set of "setting_disableLinkPreviews". The setting is moved out of the
    // mutation; without it or its flag the mutation is ignored and nothing is emitted.
    static corvana_core::appstate::MutationOutcome from_action(
        corvana_core::EventBus& events, corvana_core::appstate::DecodedMutation& mutation,
        bool sync_flag);
};

}  // namespace corvana::features
