#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "corvana_binary/jid.hpp"

namespace corvana_core::send {

// A LID user text and the phone-number address it maps to.
using LidMapping = std::pair<std::string, corvana_binary::Jid>;

// The addresses whose device lists a group send asks for: each LID participant whose user is in
// `mapping` (sorted by LID user text) is replaced by its phone-number address; every other
// participant stays. Same length and order as `participants`.
std::vector<corvana_binary::Jid> group_device_query_targets(
    std::span<const corvana_binary::Jid> participants, std::span<const LidMapping> mapping);

}  // namespace corvana_core::send
