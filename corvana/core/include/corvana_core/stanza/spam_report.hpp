#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"

namespace corvana_core {

// Where a spam report was started.
enum class SpamFlow : std::uint8_t {
    GroupSpamBannerReport = 0,
    GroupInfoReport = 1,
    MessageMenu = 2,
    ContactInfo = 3,
    StatusReport = 4,
};
std::string_view to_string(SpamFlow flow);  // "GroupSpamBannerReport", ...

struct SpamReport {
    std::string id;
    std::optional<std::string> subject;
    std::optional<std::vector<std::uint8_t>> raw;
    std::optional<std::string> mediatype;
    std::optional<std::string> local_message_type;
    std::optional<corvana_binary::Jid> from;
    std::optional<corvana_binary::Jid> participant;
    std::optional<corvana_binary::Jid> jid;
    std::uint64_t t = 0;
    SpamFlow spam_flow = SpamFlow::MessageMenu;
};

namespace spam {
// <spam_list spam_flow jid subject><message id t from participant><raw v="3" ...>bytes</raw>
// </message></spam_list>; optional attributes only when present, the raw node only with bytes.
corvana_binary::Node build_spam_list(const SpamReport& report);
}  // namespace spam

}  // namespace corvana_core
