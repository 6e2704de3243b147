#include "corvana_core/send/group_targets.hpp"

#include <algorithm>

#include "corvana_runtime/log.hpp"

namespace corvana_core::send {

std::vector<corvana_binary::Jid> group_device_query_targets(
    std::span<const corvana_binary::Jid> participants, std::span<const LidMapping> mapping) {
    std::vector<corvana_binary::Jid> targets;
    targets.reserve(participants.size());
    for (const corvana_binary::Jid& participant : participants) {
        if (participant.server == corvana_binary::JidServer::Lid) {
            const std::string_view user = participant.user.view();
            const auto found = std::lower_bound(
                mapping.begin(), mapping.end(), user,
                [](const LidMapping& entry, std::string_view key) { return entry.first < key; });
            if (found != mapping.end() && found->first == user) {
                corvana_runtime::log::debug(
                    "corvana_core::send::group", "Using phone number {} for LID {} device query",
                    found->second.fmt_redacted(), participant.fmt_redacted());
                targets.push_back(found->second);
                continue;
            }
        }
        targets.push_back(participant);
    }
    return targets;
}

}  // namespace corvana_core::send
