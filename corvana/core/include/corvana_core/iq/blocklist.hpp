#pragma once

// The blocklist: reading its items from the server's answer, and blocking or unblocking one
// contact.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/request/info_query.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_core::blocklist {

inline constexpr std::string_view log_target = "corvana_core::iq::blocklist";

struct BlocklistEntry {
    corvana_binary::Jid jid;
    std::optional<std::uint64_t> t;  // when the block was set, as the service gives it
    friend bool operator==(const BlocklistEntry&, const BlocklistEntry&) = default;
};

struct BlocklistChange {
    corvana_binary::Jid jid;
    std::optional<corvana_binary::Jid> pn_jid;
    bool unblock = false;
};

// One <item>: "jid" required (an unreadable address counts as missing), "t" optional.
std::expected<BlocklistEntry, corvana_runtime::Error> parse_item(const corvana_binary::NodeRef& item);
// The items of <list>, or of the answer itself without one; an unreadable item is logged and
// skipped.
std::vector<BlocklistEntry> parse_items(const corvana_binary::NodeRef& response);
// The next "item" child from `pos` on that reads; `pos` stops past it.
std::optional<BlocklistEntry> next_item(const std::vector<corvana_binary::NodeRef>& children, std::size_t& pos);

// <item jid action [pn_jid]/>
corvana_binary::Node item_node(const BlocklistChange& change);
InfoQuery build_iq(const BlocklistChange& change);

}  // namespace corvana_core::blocklist
