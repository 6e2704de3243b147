#include "corvana/app_state/mutation_report.hpp"

#include <utility>
#include <variant>

#include "corvana_core/appstate/mutation_labels.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana::app_state {

namespace {

namespace log = corvana_runtime::log;
constexpr std::string_view log_target = "Client/AppState";

// Action names come from the server: only their sanitised form reaches the log.
void warn_payload_missing(std::span<const std::string> index, std::string_view payload,
                          const MutationOutcome& outcome) {
    const std::string_view action =
        index.empty() ? std::string_view() : std::string_view(index.front());
    const std::string name = corvana_core::appstate::AppStateAction::name(action, outcome);
    log::warn(log_target, "{} mutation missing {} payload; index has {} element(s)", name, payload,
              index.size());
}

}  // namespace

MutationOutcome report_mutation_outcome(const MutationTrace* trace, std::uint8_t log_full_sync,
                                        std::string_view handler, const DecodedMutation& mutation,
                                        MutationOutcome outcome) {
    if (trace && *trace) (*trace)(log_full_sync, handler, mutation, outcome);
    // The level is tested first: the name is rendered only for a record that is written.
    if (const auto* missing = std::get_if<MutationOutcome::Ignored>(&outcome.kind);
        missing && log::enabled(log::Level::Warn, log_target))
        warn_payload_missing(mutation.index, missing->label, outcome);
    return outcome;
}

PayloadCheck warn_missing_payload(const std::function<void()>& handle,
                                  std::span<const std::string> index, PayloadCheck payload) {
    if (handle) handle();
    if (payload.missing && log::enabled(log::Level::Warn, log_target))
        warn_payload_missing(index, *payload.missing, MutationOutcome::ignored(*payload.missing));
    return payload;
}

}  // namespace corvana::app_state
