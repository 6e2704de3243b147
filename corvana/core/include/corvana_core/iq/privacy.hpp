#pragma once

// The privacy settings: reading them from the server's answer and changing one of them.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/iq/privacy_kinds.hpp"
#include "corvana_core/request/info_query.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_core::privacy {

struct PrivacyListUser {
    corvana_binary::Jid jid;
    std::optional<corvana_binary::Jid> pn_jid;
    bool remove = false;  // false adds
};

// A change of a setting's contact list: the list's current hash and the users to add or remove.
struct PrivacyListChange {
    std::string dhash;
    std::vector<PrivacyListUser> users;
};

struct PrivacySetting {
    PrivacyCategory category;
    PrivacyValue value;
    std::optional<PrivacyListChange> list_change;  // never set by the reader
};

// The "category" children of the first <privacy>; either missing "name" or "value" fails.
std::expected<std::vector<PrivacySetting>, corvana_runtime::Error> parse_settings(
    const corvana_binary::NodeRef& response);
InfoQuery build_set_iq(const PrivacySetting& setting);
// The "dhash" of the answer's first <privacy><category>; none when any of them is missing.
std::optional<std::string> parse_set_response(const corvana_binary::NodeRef& response);

}  // namespace corvana_core::privacy
