#include "corvana_core/iq/account.hpp"

#include <chrono>

#include <fmt/format.h>

#include "corvana_binary/parse_int.hpp"
#include "corvana_core/iq/tctoken.hpp"

namespace corvana_core {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_binary::NodeContent;
using corvana_binary::NodeRef;
using corvana_runtime::Error;

namespace {

const Jid& server_jid() {
    static const Jid jid("", JidServer::Pn);
    return jid;
}

NodeContent one_child(Node node) { return NodeContent{NodeContent::Nodes{std::move(node)}}; }

}  // namespace

namespace dirty {

InfoQuery build_clean_iq(const std::vector<DirtyBit>& bits) {
    std::vector<Node> cleans;
    cleans.reserve(bits.size());
    for (const DirtyBit& bit : bits) {
        NodeBuilder clean("clean");
        clean.attr("type", bit.dirty_type.text());
        if (bit.timestamp) clean.attr("timestamp", std::to_string(*bit.timestamp));
        cleans.push_back(clean.build());
    }
    return InfoQuery::set("urn:xmpp:ruvevidu:dirty", server_jid(), NodeContent{std::move(cleans)});
}

}  // namespace dirty

namespace disappearing_mode {

InfoQuery build_set_iq(const DisappearingModeRequest& request) {
    return InfoQuery::set("disappearing_mode", server_jid(),
                          one_child(NodeBuilder("disappearing_mode").attr_u32("duration", request.duration).build()));
}

}  // namespace disappearing_mode

namespace spam {

InfoQuery build_report_iq(const SpamReportRequest& request) {
    std::vector<Node> children;
    children.push_back(build_spam_list(request.report));
    if (request.tc_token) children.push_back(tctoken::tctoken_node(*request.tc_token));
    return InfoQuery::set("spam", server_jid(), NodeContent{std::move(children)});
}

std::optional<std::string> parse_report_id(const NodeRef& response) {
    const corvana_binary::ValueRef* value = response.attr("report_id");
    if (!value || !value->text()) return std::nullopt;
    return std::string(value->text()->view());
}

}  // namespace spam

namespace devices {

InfoQuery build_remove_companion_iq(const RemoveCompanionRequest& request) {
    Node remove = NodeBuilder("remove-companion-device")
                      .attr_jid("jid", request.jid)
                      .attr("reason", "user_initiated")
                      .build();
    InfoQuery query = InfoQuery::set("md", server_jid(), one_child(std::move(remove)));
    query.timeout = std::chrono::seconds(3);
    return query;
}

std::optional<char> companion_platform_code(std::uint8_t platform) {
    if (platform <= 8) return static_cast<char>('1' + platform);
    if (platform <= 11) return static_cast<char>('d' + (platform - 9));
    return std::nullopt;
}

}  // namespace devices

namespace presence {

std::expected<void, Error> check_active_response(bool passive, const NodeRef& response) {
    const std::string_view tag = passive ? "passive" : "active";
    if (response.children() && response.child_by_tag(tag)) return {};
    return std::unexpected(Error(fmt::format("<{}> child not found", tag)));
}

}  // namespace presence

namespace iq {

std::expected<std::uint64_t, Error> parse_count_response(const NodeRef& response) {
    const NodeRef* count = response.children() ? response.child_by_tag("count") : nullptr;
    if (!count) return std::unexpected(Error("Missing <count> node in response"));
    auto value = count->attr_string("value");
    if (!value || value->empty()) return 0;
    return corvana_binary::parse_unsigned(value->view(), UINT64_MAX).value_or(0);
}

}  // namespace iq

}  // namespace corvana_core
