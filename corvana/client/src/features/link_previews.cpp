#include "corvana/features/link_previews.hpp"

#include <optional>
#include <utility>

namespace corvana::features {

using corvana_core::appstate::DecodedMutation;
using corvana_core::appstate::MutationOutcome;

MutationOutcome DisableLinkPreviewsUpdate::from_action(corvana_core::EventBus& events,
                                                       DecodedMutation& mutation, bool sync_flag) {
    if (!mutation.is_set() || mutation.action_name() != "setting_disableLinkPreviews")
        return MutationOutcome::not_handled();

    const std::int64_t timestamp = mutation.timestamp().value_or(0);
    std::optional<bool> disabled;
    if (mutation.value) {
        auto& setting = mutation.value->privacy_setting_disable_link_previews_action;
        if (setting) disabled = setting->disabled;
        setting.reset();
    }
    if (!disabled) return MutationOutcome::ignored(std::string(label));

    events.dispatch(corvana_core::ClientEvent{
        corvana_core::event::DisableLinkPreviewsUpdate{*disabled, timestamp, sync_flag}});
    return MutationOutcome::applied(std::string(label));
}

}  // namespace corvana::features
