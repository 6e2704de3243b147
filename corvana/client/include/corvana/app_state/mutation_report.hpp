#pragma once

// The last step of dispatching one app-state mutation: the trace line when the sync traces, and
// a warning when the handler that claimed the mutation found its value without the payload it
// needs. Decides nothing; the outcome passes through unchanged.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvana_core/appstate/decoded_mutation.hpp"

namespace corvana::app_state {

using corvana_core::appstate::DecodedMutation;
using corvana_core::appstate::MutationOutcome;

// Writes the per-mutation trace line; the sync supplies one when it traces (with its context and
// detail bound in).
using MutationTrace =
    std::function<void(std::uint8_t log_full_sync, std::string_view handler,
                       const DecodedMutation& mutation, const MutationOutcome& outcome)>;

// `trace` may be null. An outcome whose handler found no payload (`Ignored`, its label naming
// the payload) is warned about under "Client/AppState".
MutationOutcome report_mutation_outcome(const MutationTrace* trace, std::uint8_t log_full_sync,
                                        std::string_view handler, const DecodedMutation& mutation,
                                        MutationOutcome outcome);

// Whether a mutation's value carried the payload its action needs; `missing` names it.
struct PayloadCheck {
    std::optional<std::string> missing;
    friend bool operator==(const PayloadCheck&, const PayloadCheck&) = default;
};

// Runs `handle` (the app-state mutation handler on the mutation; may be empty), then warns as
// above when the payload is missing. Returns `payload` unchanged.
PayloadCheck warn_missing_payload(const std::function<void()>& handle,
                                  std::span<const std::string> index, PayloadCheck payload);

}  // namespace corvana::app_state
