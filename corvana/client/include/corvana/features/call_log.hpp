#pragma once

#include "corvana/features/own_addresses.hpp"
#include "corvana_core/appstate/decoded_mutation.hpp"
#include "corvana_core/events/event_bus.hpp"

namespace corvana::features {

// The call-log handler of the app-state dispatcher: a set mutation whose index is "call_log",
// the creator's address and the call id becomes a `CallLogSync` event.
struct CallLogSync {
    static constexpr std::string_view label = "CallLogSync";

    // Not handled unless a set of "call_log". Skipped ("bad-creator-jid", "missing-call-id") for
    // a malformed index, with a warning; ignored when the value holds no call-log record;
    // otherwise the record is moved out of the mutation into the event.
    static corvana_core::appstate::MutationOutcome apply(
        corvana_core::EventBus& events, const OwnAddresses& own,
        corvana_core::appstate::DecodedMutation& mutation, bool sync_flag);
};

}  // namespace corvana::features
