#include "corvana_core/iq/privacy.hpp"

namespace corvana_core::privacy {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_binary::NodeContent;
using corvana_binary::NodeRef;
using corvana_runtime::Error;

std::expected<std::vector<PrivacySetting>, Error> parse_settings(const NodeRef& response) {
    const NodeRef* privacy = response.children() ? response.child_by_tag("privacy") : nullptr;
    if (!privacy) return std::unexpected(Error("<privacy> child not found"));
    std::vector<PrivacySetting> out;
    if (!privacy->children()) return out;
    for (const NodeRef& category : *privacy->children()) {
        if (category.tag.view() != "category") continue;
        auto name = category.attr_string("name");
        if (!name) return std::unexpected(Error("missing name in category"));
        auto value = category.attr_string("value");
        if (!value) return std::unexpected(Error("missing value in category"));
        out.push_back({PrivacyCategory::from_text(name->view()), PrivacyValue::from_text(value->view()), std::nullopt});
    }
    return out;
}

InfoQuery build_set_iq(const PrivacySetting& setting) {
    NodeBuilder category("category");
    category.attr("name", setting.category.text()).attr("value", setting.value.text());
    if (setting.list_change) {
        category.attr("dhash", setting.list_change->dhash);
        std::vector<Node> users;
        users.reserve(setting.list_change->users.size());
        for (const PrivacyListUser& user : setting.list_change->users) {
            NodeBuilder entry("user");
            entry.attr("action", user.remove ? "remove" : "add").attr_jid("jid", user.jid);
            if (user.pn_jid) entry.attr_jid("pn_jid", *user.pn_jid);
            users.push_back(entry.build());
        }
        if (!users.empty()) category.children(std::move(users));
        category.attr("addressing_mode", "lid");
    }
    Node privacy = NodeBuilder("privacy").child(category.build()).build();
    return InfoQuery::set("privacy", Jid("", JidServer::Pn), NodeContent{NodeContent::Nodes{std::move(privacy)}});
}

std::optional<std::string> parse_set_response(const NodeRef& response) {
    const NodeRef* privacy = response.children() ? response.child_by_tag("privacy") : nullptr;
    const NodeRef* category = privacy && privacy->children() ? privacy->child_by_tag("category") : nullptr;
    if (!category) return std::nullopt;
    auto dhash = category->attr_string("dhash");
    if (!dhash) return std::nullopt;
    return std::string(dhash->view());
}

}  // namespace corvana_core::privacy
