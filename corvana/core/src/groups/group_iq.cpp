#include "corvana_core/groups/group_iq.hpp"

#include <fmt/format.h>

#include "corvana_core/cold.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_signal/rng.hpp"

namespace corvana_core {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_binary::NodeContent;
using corvana_binary::NodeRef;
using corvana_binary::ShortString;
namespace log = corvana_runtime::log;

namespace {

constexpr std::string_view ns = "w:g2";

NodeContent one(Node node) {
    std::vector<Node> kids;
    kids.push_back(std::move(node));
    return NodeContent{std::move(kids)};
}

InfoQuery set_to(const Jid& to, Node node) { return InfoQuery::set(ns, to, one(std::move(node))); }
InfoQuery get_to(const Jid& to, Node node) { return InfoQuery::get(ns, to, one(std::move(node))); }

std::string lower_hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

// <participant jid [phone_number]> with a <privacy> child holding the token, when there is one.
Node participant_node(const GroupParticipantOptions& p, bool write_phone) {
    NodeBuilder b("participant");
    b.attr_string("jid", p.jid.to_string());
    if (write_phone && p.phone_number) b.attr_string("phone_number", p.phone_number->to_string());
    if (p.privacy_token) b.child(NodeBuilder("privacy").string_content(lower_hex(*p.privacy_token)).build());
    return b.build();
}

std::vector<Node> participant_jids(std::span<const Jid> participants) {
    std::vector<Node> out;
    out.reserve(participants.size());
    for (const Jid& jid : participants) out.push_back(NodeBuilder("participant").attr_jid("jid", jid).build());
    return out;
}

const NodeRef* first_child(const NodeRef& node, std::string_view tag) {
    return node.children() ? node.child_by_tag(tag) : nullptr;
}

}  // namespace

namespace groups {

Jid bare_group_server() { return Jid("", JidServer::Group); }

Node build_create_node(const GroupCreateOptions& o, std::uint32_t description_id) {
    std::vector<Node> kids;
    if (o.member_link_mode)
        kids.push_back(NodeBuilder("member_link_mode").string_content(to_string(*o.member_link_mode)).build());
    if (o.member_add_mode)
        kids.push_back(NodeBuilder("member_add_mode").string_content(to_string(*o.member_add_mode)).build());
    for (const auto& p : o.participants) kids.push_back(participant_node(p, true));
    if (o.ephemeral_expiration)
        kids.push_back(NodeBuilder("ephemeral").attr_u32("expiration", *o.ephemeral_expiration).build());
    if (o.membership_approval_mode)
        kids.push_back(NodeBuilder("membership_approval_mode")
                           .child(NodeBuilder("group_join").attr("state", *o.membership_approval_mode ? "on" : "off").build())
                           .build());
    if (!o.linked_parent && o.is_parent) {
        NodeBuilder parent("parent");
        if (o.closed) parent.attr("default_membership_approval_mode", "request_required");
        kids.push_back(parent.build());
        if (o.allow_non_admin_sub_group_creation)
            kids.push_back(NodeBuilder("allow_non_admin_sub_group_creation").build());
        if (o.create_general_chat) kids.push_back(NodeBuilder("create_general_chat").build());
    } else if (o.linked_parent) {
        kids.push_back(NodeBuilder("linked_parent").attr_jid("jid", *o.linked_parent).build());
        if (o.is_parent)
            log::warn(groups_log_target,
                      "GroupCreateOptions has both linked_parent={} and is_parent=true (closed={}, "
                      "allow_non_admin_sub_group_creation={}, create_general_chat={}); dropping parent-only flags",
                      o.linked_parent->to_string(), o.closed, o.allow_non_admin_sub_group_creation,
                      o.create_general_chat);
    }
    if (o.hidden_group) kids.push_back(NodeBuilder("hidden_group").build());
    if (o.description)
        kids.push_back(NodeBuilder("description")
                           .attr_string("id", fmt::format("{:08X}", description_id))
                           .child(NodeBuilder("body").string_content(*o.description).build())
                           .build());
    return NodeBuilder("create").attr("subject", o.subject).children(std::move(kids)).build();
}

Node build_create_node(const GroupCreateOptions& options) {
    std::uint8_t bytes[4];
    corvana_signal::system_rng().fill(bytes);
    std::uint32_t id = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                       (std::uint32_t{bytes[2]} << 8) | bytes[3];
    return build_create_node(options, id);
}

InfoQuery build_participant_change_iq(const Jid& group, std::string_view action, std::span<const Jid> participants,
                                      bool linked_groups) {
    auto b = NodeBuilder::with_tag(ShortString(action));
    if (linked_groups) b.attr("linked_groups", "true");
    b.children(participant_jids(participants));
    return set_to(group, b.build());
}

InfoQuery build_join_by_code_iq(std::string_view code) {
    return set_to(bare_group_server(), NodeBuilder("invite").attr("code", code).build());
}

InfoQuery build_invite_info_iq(std::string_view code) {
    return get_to(bare_group_server(), NodeBuilder("invite").attr("code", code).build());
}

InfoQuery build_accept_invite_iq(const AcceptInviteRequest& r) {
    return set_to(r.group, NodeBuilder("accept")
                               .attr("code", r.code)
                               .attr_string("expiration", std::to_string(r.expiration))
                               .attr_jid("admin", r.admin)
                               .build());
}

InfoQuery build_membership_requests_iq(const Jid& group) {
    return get_to(group, NodeBuilder("membership_approval_requests").build());
}

InfoQuery build_get_invite_iq(const Jid& group) { return get_to(group, NodeBuilder("invite").build()); }

InfoQuery build_membership_requests_action_iq(const MembershipActionRequest& r) {
    Node verdict = (r.approve ? NodeBuilder("approve") : NodeBuilder("reject"))
                       .children(participant_jids(r.participants))
                       .build();
    return set_to(r.group, NodeBuilder("membership_requests_action").child(std::move(verdict)).build());
}

InfoQuery build_add_participants_iq(const GroupParticipantsRequest& r) {
    std::vector<Node> kids;
    kids.reserve(r.participants.size());
    for (const auto& p : r.participants) kids.push_back(participant_node(p, p.jid.server == JidServer::Lid));
    return set_to(r.group, NodeBuilder("add").children(std::move(kids)).build());
}

InfoQuery build_lock_iq(const Jid& group, bool locked) {
    return set_to(group, (locked ? NodeBuilder("locked") : NodeBuilder("unlocked")).build());
}

InfoQuery build_announcement_iq(const Jid& group, bool announcement) {
    return set_to(group, (announcement ? NodeBuilder("announcement") : NodeBuilder("not_announcement")).build());
}

InfoQuery build_ephemeral_iq(const Jid& group, std::uint32_t expiration, std::optional<std::uint32_t> trigger) {
    if (expiration == 0) return set_to(group, NodeBuilder("not_ephemeral").build());
    NodeBuilder b("ephemeral");
    b.attr_u32("expiration", expiration);
    if (trigger && *trigger <= 20) b.attr_u32("trigger", *trigger);
    return set_to(group, b.build());
}

InfoQuery build_membership_approval_iq(const Jid& group, bool on) {
    return set_to(group, NodeBuilder("membership_approval_mode")
                             .child(NodeBuilder("group_join").attr("state", on ? "on" : "off").build())
                             .build());
}

InfoQuery build_link_iq(const Jid& parent, std::span<const LinkedGroupEntry> groups) {
    std::vector<Node> kids;
    kids.reserve(groups.size());
    for (const auto& g : groups) {
        NodeBuilder b("group");
        b.attr_jid("jid", g.jid);
        if (g.hidden) b.child(NodeBuilder("hidden_group").build());
        kids.push_back(b.build());
    }
    Node link = NodeBuilder("link").attr("link_type", "sub_group").children(std::move(kids)).build();
    return set_to(parent, NodeBuilder("links").child(std::move(link)).build());
}

InfoQuery build_query_linked_iq(const Jid& parent, const Jid& linked) {
    return get_to(parent, NodeBuilder("query_linked").attr("type", "sub_group").attr_jid("jid", linked).build());
}

InfoQuery build_join_linked_iq(const Jid& parent, const Jid& linked) {
    return set_to(parent, NodeBuilder("join_linked_group").attr_jid("jid", linked).build());
}

InfoQuery build_participating_iq() {
    return get_to(bare_group_server(), NodeBuilder("participating").children({}).build());
}

InfoQuery build_query_iq(const Jid& group, std::optional<std::string_view> phash) {
    NodeBuilder b("query");
    b.attr("request", "interactive");
    if (phash) b.attr("phash", *phash);
    return get_to(group, b.build());
}

InfoQuery build_subject_iq(const Jid& group, std::string_view subject) {
    return set_to(group, NodeBuilder("subject").string_content(subject).build());
}

InfoQuery build_description_iq(const Jid& group, std::string_view id, std::optional<std::string_view> body,
                               std::optional<std::string_view> prev) {
    NodeBuilder b("description");
    b.attr("id", id);
    if (!body) {
        b.attr("delete", "true");
        if (prev) b.attr("prev", *prev);
        return set_to(group, b.build());
    }
    if (prev) b.attr("prev", *prev);
    b.child(NodeBuilder("body").string_content(*body).build());
    return set_to(group, b.build());
}

InfoQuery build_leave_iq(const Jid& group) {
    return set_to(bare_group_server(),
                  NodeBuilder("leave").child(NodeBuilder("group").attr_jid("id", group).build()).build());
}

std::expected<JoinGroupResult, Error> parse_join_response(const NodeRef& answer) {
    for (std::string_view tag : {"group", "community", "membership_approval_request"}) {
        const NodeRef* child = first_child(answer, tag);
        if (!child) continue;
        auto text = node::attr_to_string(*child, "jid");
        if (!text) return std::unexpected(std::move(text.error()));
        auto jid = Jid::parse(*text);
        if (!jid) return std::unexpected(cold::group_jid_error(*text));
        if (tag == "membership_approval_request") return JoinGroupResult{JoinGroupResult::PendingApproval{std::move(*jid)}};
        return JoinGroupResult{JoinGroupResult::Joined{std::move(*jid)}};
    }
    return std::unexpected(Error("expected <group>, <community>, or <membership_approval_request> in join response"));
}

std::expected<JoinGroupResult, Error> parse_accept_invite_response(const AcceptInviteRequest& request,
                                                                   const NodeRef& answer) {
    if (!answer.has_content()) return JoinGroupResult{JoinGroupResult::Joined{request.group}};
    return parse_join_response(answer);
}

std::expected<GroupDetails, Error> parse_invite_result(const NodeRef& answer) {
    const NodeRef* group = first_child(answer, "group");
    if (!group) group = first_child(answer, "community");
    if (!group) return std::unexpected(Error("missing group or community invite result"));
    return parse_group_info(*group);
}

std::expected<std::vector<MembershipRequest>, Error> parse_membership_requests(const NodeRef& answer) {
    const NodeRef* container = first_child(answer, "membership_approval_requests");
    if (!container) return std::unexpected(Error("missing membership_approval_requests"));
    std::vector<MembershipRequest> out;
    if (const auto* kids = container->children()) {
        for (const NodeRef& child : *kids) {
            if (child.tag.view() != "membership_approval_request") continue;
            auto text = node::attr_to_string(child, "jid");
            if (!text) return std::unexpected(std::move(text.error()));
            auto jid = Jid::parse(*text);
            if (!jid) return std::unexpected(cold::membership_jid_error(*text));
            MembershipRequest request{std::move(*jid), std::nullopt};
            if (const auto* time = child.attr("request_time")) request.request_time = text::parse_u64(time->to_string());
            out.push_back(std::move(request));
        }
    }
    return out;
}

std::expected<std::vector<ParticipantChangeResult>, Error> parse_membership_requests_action_response(
    const MembershipActionRequest& request, const NodeRef& answer) {
    const NodeRef* action = first_child(answer, "membership_requests_action");
    if (!action) return std::unexpected(Error(fmt::format("<{}> child not found", "membership_requests_action")));
    std::string_view verdict = request.approve ? "approve" : "reject";
    const NodeRef* node = first_child(*action, verdict);
    if (!node) return std::unexpected(Error(fmt::format("<{}> child not found", verdict)));
    std::vector<ParticipantChangeResult> out;
    if (const auto* kids = node->children()) {
        for (const NodeRef& child : *kids) {
            if (child.tag.view() != "participant") continue;
            auto result = parse_participant_change(child);
            if (!result) return std::unexpected(std::move(result.error()));
            out.push_back(std::move(*result));
        }
    }
    return out;
}

std::expected<GroupDetails, Error> parse_create_result(const GroupCreateOptions& request, const NodeRef& answer) {
    const NodeRef* group = first_child(answer, "group");
    if (!group) group = first_child(answer, "community");
    if (!group) return std::unexpected(Error("missing group or community create result"));
    auto details = parse_group_info(*group);
    if (!details) return details;
    if (!details->linked_parent && !request.linked_parent && request.is_parent) {
        details->parent = true;
        if (request.closed) details->default_membership_approval_required = true;
        if (request.allow_non_admin_sub_group_creation) details->allow_non_admin_sub_group_creation = true;
    }
    if (request.hidden_group) details->hidden_group = true;
    return details;
}

std::expected<Jid, Error> parse_linked_group_entry(const Jid&, const Jid& linked, const NodeRef& answer) {
    if (!answer.has_content()) return linked;
    const auto* kids = answer.children();
    if (kids && kids->size() == 1 && (*kids)[0].tag.view() == "linked_group") {
        const auto* inner = (*kids)[0].children();
        if (inner && inner->size() == 1 && (*inner)[0].tag.view() == "group") {
            if (const auto* id = (*inner)[0].attr("id"))
                if (auto jid = group_jid_from_id(id->to_string())) return std::move(*jid);
        }
    }
    auto joined = parse_join_response(answer);
    if (!joined) return std::unexpected(std::move(joined.error()));
    return std::visit([](auto& r) { return std::move(r.jid); }, joined->value);
}

}  // namespace groups

}  // namespace corvana_core
