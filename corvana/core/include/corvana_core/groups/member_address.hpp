#pragma once

// The text a group member is shown by in the group's information.

#include <functional>
#include <map>
#include <string>

#include "corvana_binary/jid.hpp"

namespace corvana_core::group_info {

// A LID member whose user (up to the first ":") `lid_to_pn` maps: that phone-number user on the
// phone-number server; anyone else: the member's own address text.
std::string member_phone_address(const std::map<std::string, std::string, std::less<>>& lid_to_pn,
                                 const corvana_binary::Jid& member);

}  // namespace corvana_core::group_info
