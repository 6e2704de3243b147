#include "corvana/features/call_log.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "corvana_core/appstate/mutation_labels.hpp"
#include "corvana_core/time.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana::features {

namespace log = corvana_runtime::log;
using corvana_core::appstate::DecodedMutation;
using corvana_core::appstate::MutationOutcome;

namespace {

constexpr std::string_view log_target = "corvana::features::call_log";

std::optional<corvana_binary::Jid> creator_of(const DecodedMutation& mutation) {
    if (mutation.index.size() < 2) {
        log::warn(log_target, "Skipping call_log mutation: missing call creator JID in index");
        return std::nullopt;
    }
    auto creator = corvana_binary::Jid::parse(mutation.index[1]);
    if (!creator) {
        // The raw text may be a phone number: the log gets its label only.
        log::warn(log_target, "Skipping call_log mutation: malformed call creator JID ({})",
                  corvana_core::log_redact::index_element(mutation.index[1]));
        return std::nullopt;
    }
    return std::move(*creator);
}

}  // namespace

MutationOutcome CallLogSync::apply(corvana_core::EventBus& events, const OwnAddresses& own,
                                   DecodedMutation& mutation, bool sync_flag) {
    if (!mutation.is_set() || mutation.action_name() != "call_log" || mutation.index.empty())
        return MutationOutcome::not_handled();

    auto creator = creator_of(mutation);
    if (!creator) return MutationOutcome::skipped("bad-creator-jid");
    if (mutation.index.size() < 3) {
        log::warn(log_target, "Skipping call_log mutation: missing call id in index");
        return MutationOutcome::skipped("missing-call-id");
    }
    std::string call_id = mutation.index[2];
    const bool creator_is_self = own.is_own_user(*creator);

    auto time = corvana_core::time::utc_from_millis_or_now(mutation.timestamp().value_or(0));
    if (!time) {
        log::warn(log_target, "Skipping call_log mutation: {}", time.error());
        return MutationOutcome::skipped(time.error().to_string());
    }

    auto& value = mutation.value;
    if (!value || !value->call_log_action || !value->call_log_action->call_log_record)
        return MutationOutcome::ignored(std::string(label));
    auto record =
        std::make_shared<const corvana_proto::SyncActionValue::CallLogAction::CallLogRecord>(
            std::move(*value->call_log_action->call_log_record));
    value->call_log_action->call_log_record.reset();

    events.dispatch(corvana_core::ClientEvent{
        corvana_core::event::CallLogSync{std::move(record), std::move(call_id), std::move(*creator),
                                         creator_is_self, *time, sync_flag}});
    return MutationOutcome::applied(std::string(label));
}

}  // namespace corvana::features
