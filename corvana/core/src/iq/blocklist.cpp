#include "corvana_core/iq/blocklist.hpp"

#include <fmt/format.h>

#include "corvana_runtime/log.hpp"

namespace corvana_core::blocklist {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_binary::NodeContent;
using corvana_binary::NodeRef;
using corvana_runtime::Error;
namespace log = corvana_runtime::log;

std::expected<BlocklistEntry, Error> parse_item(const NodeRef& item) {
    if (item.tag.view() != "item")
        return std::unexpected(Error(fmt::format("expected <item>, got <{}>", item.tag.view())));
    const corvana_binary::ValueRef* jid_value = item.attr("jid");
    std::optional<Jid> jid;
    if (jid_value) {
        if (auto parsed = jid_value->to_jid()) jid = std::move(*parsed);
    }
    if (!jid) return std::unexpected(Error("missing required attribute 'jid'"));
    corvana_binary::AttrParser attrs(item);
    // A malformed time is no time; the parser's complaint is not looked at.
    std::optional<std::uint64_t> t = attrs.optional_u64("t");
    return BlocklistEntry{std::move(*jid), t};
}

std::optional<BlocklistEntry> next_item(const std::vector<NodeRef>& children, std::size_t& pos) {
    while (pos < children.size()) {
        const NodeRef& child = children[pos++];
        if (child.tag.view() != "item") continue;
        auto entry = parse_item(child);
        if (entry) return std::move(*entry);
        log::warn(log_target, "Failed to parse blocklist entry: {}", entry.error().to_string());
    }
    return std::nullopt;
}

std::vector<BlocklistEntry> parse_items(const NodeRef& response) {
    const NodeRef* list = response.children() ? response.child_by_tag("list") : nullptr;
    const NodeRef& container = list ? *list : response;
    std::vector<BlocklistEntry> out;
    if (!container.children()) return out;
    std::size_t pos = 0;
    while (auto entry = next_item(*container.children(), pos)) out.push_back(std::move(*entry));
    return out;
}

Node item_node(const BlocklistChange& change) {
    NodeBuilder item("item");
    item.attr_jid("jid", change.jid).attr("action", change.unblock ? "unblock" : "block");
    if (change.pn_jid) item.attr_jid("pn_jid", *change.pn_jid);
    return item.build();
}

InfoQuery build_iq(const BlocklistChange& change) {
    return InfoQuery::set("blocklist", Jid("", JidServer::Pn), NodeContent{NodeContent::Nodes{item_node(change)}});
}

}  // namespace corvana_core::blocklist
