#include "corvana_core/groups/group_entries.hpp"

#include <limits>

#include <fmt/format.h>

namespace corvana_core {

using corvana_binary::AttrParser;
using corvana_binary::Jid;
using corvana_binary::NodeRef;
using corvana_runtime::Error;

namespace {

using Action = GroupNotificationAction;
using Known = GroupNotificationKind::Known;

std::optional<std::string> text_attr(const NodeRef& node, std::string_view key) {
    if (const auto* value = node.attr(key)) return value->to_string();
    return std::nullopt;
}

std::optional<std::uint32_t> u32_of(std::optional<std::uint64_t> value) {
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::span<const NodeRef> kids_of(const NodeRef& node) {
    if (const auto* kids = node.children()) return *kids;
    return {};
}

// The next child tagged `tag` whose "jid" reads as an address, with its attribute reader.
template <class Read>
auto next_with_jid(std::span<const NodeRef> children, std::size_t& pos, std::string_view tag, Read&& read)
    -> decltype(read(children[0], std::declval<Jid>(), std::declval<AttrParser&>())) {
    while (pos < children.size()) {
        const NodeRef& child = children[pos++];
        if (child.tag.view() != tag) continue;
        AttrParser attrs(child);
        auto jid = attrs.jid("jid", false);
        if (!jid) continue;
        return read(child, std::move(*jid), attrs);
    }
    return std::nullopt;
}

template <class Step>
auto collect(std::span<const NodeRef> children, Step&& step) {
    std::vector<typename decltype(step(children, std::declval<std::size_t&>()))::value_type> out;
    std::size_t pos = 0;
    while (auto entry = step(children, pos)) out.push_back(std::move(*entry));
    return out;
}

Action::Payload payload_of(Known kind, const NodeRef& child) {
    AttrParser attrs(child);
    auto kids = kids_of(child);
    switch (kind) {
        case Known::Add:
        case Known::Remove:
            return Action::Participants{group_notification::participants_of(child), text_attr(child, "reason")};
        case Known::Promote:
        case Known::Demote:
        case Known::Modify:
        case Known::LinkedGroupPromote:
        case Known::LinkedGroupDemote:
            return Action::Participants{group_notification::participants_of(child), std::nullopt};
        case Known::Subject:
            return Action::Subject{text_attr(child, "subject"), attrs.jid("s_o", false), attrs.jid("s_o_pn", false),
                                   text_attr(child, "s_o_username"), attrs.optional_u64("s_t")};
        case Known::Description: {
            Action::Description d{text_attr(child, "id").value_or(""), std::nullopt};
            bool deleted = false;
            for (const NodeRef& k : kids) deleted = deleted || k.tag.view() == "delete";
            if (!deleted)
                if (const NodeRef* body = child.children() ? child.child_by_tag("body") : nullptr)
                    d.body = body->content_to_text();
            return d;
        }
        case Known::Locked:
            return Action::Locked{text_attr(child, "threshold")};
        case Known::Ephemeral:
            return Action::Ephemeral{u32_of(attrs.optional_u64("expiration")).value_or(0),
                                     u32_of(attrs.optional_u64("trigger"))};
        case Known::MembershipApprovalMode: {
            const NodeRef* join = child.children() ? child.child_by_tag("group_join") : nullptr;
            bool on = join && text_attr(*join, "state") == "on";
            return Action::MembershipApprovalMode{on};
        }
        case Known::MembershipApprovalRequest:
            return Action::MembershipApprovalRequest{group::parse_membership_request(child),
                                                     attrs.jid("parent_group_jid", false)};
        case Known::CreatedMembershipRequests:
            return Action::CreatedMembershipRequests{group::parse_membership_request(child),
                                                     attrs.jid("parent_group_jid", false),
                                                     collect(kids, group_notification::next_requested_user)};
        case Known::RevokedMembershipRequests:
            return Action::RevokedMembershipRequests{collect(kids, group_notification::next_participant_jid)};
        case Known::MemberAddMode: {
            auto text = child.children() ? std::nullopt : child.content_to_text();
            return Action::MemberAddMode{text.value_or("")};
        }
        case Known::Invite:
            return Action::Invite{text_attr(child, "code").value_or("")};
        case Known::GrowthLocked:
            return Action::GrowthLocked{u32_of(attrs.optional_u64("expiration")).value_or(0),
                                        text_attr(child, "type").value_or("")};
        case Known::Create:
        case Known::CreatedSubGroupSuggestion:
        case Known::RevokedSubGroupSuggestions:
            return Action::NodeCopy{child.to_owned()};
        case Known::Delete:
            return Action::Delete{text_attr(child, "reason")};
        case Known::Link:
            return Action::Link{text_attr(child, "link_type").value_or(""), child.to_owned()};
        case Known::Unlink:
            return Action::Unlink{text_attr(child, "unlink_type").value_or(""), text_attr(child, "unlink_reason"),
                                  child.to_owned()};
        case Known::LimitSharingEnabled:
            return Action::LimitSharing{u32_of(attrs.optional_u64("trigger"))};
        case Known::ChangeNumber:
            return Action::ChangeNumber{attrs.jid("jid", false),
                                        collect(kids, group_notification::next_sub_group_suggestion_jid)};
        default:
            return std::monostate{};
    }
}

}  // namespace

namespace group_participant_type {
std::expected<GroupParticipantType, Error> from_text(std::string_view text) {
    if (text == "superadmin") return GroupParticipantType::Superadmin;
    if (text == "admin") return GroupParticipantType::Admin;
    if (text == "participant") return GroupParticipantType::Participant;
    return std::unexpected(Error(fmt::format("unknown GroupParticipantType: {}", text)));
}
}  // namespace group_participant_type

namespace participant_type {
std::expected<ParticipantType, Error> from_text(std::string_view text) {
    if (text == "member") return ParticipantType::Member;
    if (text == "admin") return ParticipantType::Admin;
    if (text == "superadmin") return ParticipantType::Superadmin;
    return std::unexpected(Error(fmt::format("unknown ParticipantType: {}", text)));
}
std::string_view name(ParticipantType type) {
    switch (type) {
        case ParticipantType::Member: return "member";
        case ParticipantType::Admin: return "admin";
        case ParticipantType::Superadmin: return "superadmin";
    }
    return "member";
}
}  // namespace participant_type

namespace group_notification {

std::optional<ActionParticipant> next_participant(std::span<const NodeRef> children, std::size_t& pos) {
    return next_with_jid(children, pos, "participant",
                         [](const NodeRef& child, Jid jid, AttrParser& attrs) -> std::optional<ActionParticipant> {
                             ActionParticipant p;
                             p.jid = std::move(jid);
                             p.phone_number = attrs.jid("phone_number", false);
                             p.lid = attrs.jid("lid", false);
                             p.display_name = text_attr(child, "display_name");
                             p.username = text_attr(child, "username");
                             if (!child.attr("username")) p.username = text_attr(child, "participant_username");
                             if (auto type = text_attr(child, "type"))
                                 if (auto role = group_participant_type::from_text(*type)) p.type = *role;
                             p.join_time = attrs.optional_u64("join_time");
                             if (auto state = text_attr(child, "group_history_sent_state"))
                                 if (auto s = group_history_sent_state::from_str(*state)) p.group_history_sent_state = *s;
                             return p;
                         });
}

std::optional<ActionParticipant> next_requested_user(std::span<const NodeRef> children, std::size_t& pos) {
    return next_with_jid(children, pos, "requested_user",
                         [](const NodeRef& child, Jid jid, AttrParser& attrs) -> std::optional<ActionParticipant> {
                             ActionParticipant p;
                             p.jid = std::move(jid);
                             p.phone_number = attrs.jid("phone_number", false);
                             p.username = text_attr(child, "username");
                             return p;
                         });
}

std::optional<Jid> next_participant_jid(std::span<const NodeRef> children, std::size_t& pos) {
    return next_with_jid(children, pos, "participant",
                         [](const NodeRef&, Jid jid, AttrParser&) -> std::optional<Jid> { return jid; });
}

std::optional<Jid> next_sub_group_suggestion_jid(std::span<const NodeRef> children, std::size_t& pos) {
    return next_with_jid(children, pos, "sub_group_suggestion",
                         [](const NodeRef&, Jid jid, AttrParser&) -> std::optional<Jid> { return jid; });
}

std::vector<ActionParticipant> participants_of(const NodeRef& child) { return collect(kids_of(child), next_participant); }

std::vector<GroupNotificationAction> parse_actions(std::span<const NodeRef> children,
                                                   bool& missing_participant_identification) {
    std::vector<GroupNotificationAction> out;
    out.reserve(children.size());
    for (const NodeRef& child : children) {
        if (child.tag.view() == "missing_participant_identification") {
            missing_participant_identification = true;
            continue;
        }
        GroupNotificationKind kind = kind_from_tag(child.tag.view());
        Action::Payload payload;
        if (const auto* known = kind.known()) payload = payload_of(*known, child);
        out.push_back(GroupNotificationAction{std::move(kind), std::move(payload)});
    }
    return out;
}

}  // namespace group_notification

namespace receipt {
std::optional<ReceiptUser> next_user(std::span<const NodeRef> children, std::size_t& pos) {
    return next_with_jid(children, pos, "user",
                         [](const NodeRef& child, Jid jid, AttrParser& attrs) -> std::optional<ReceiptUser> {
                             ReceiptUser u;
                             u.jid = std::move(jid);
                             u.t = attrs.optional_u64("t");
                             u.type = text_attr(child, "type");
                             u.participant_pn = attrs.jid("participant_pn", false);
                             u.participant_username = text_attr(child, "participant_username");
                             return u;
                         });
}
}  // namespace receipt

namespace group {
MembershipRequestMethod parse_membership_request(const NodeRef& child) {
    auto text = text_attr(child, "request_method");
    if (text == "linked_group_join") return MembershipRequestMethod::LinkedGroupJoin;
    if (text == "non_admin_add") return MembershipRequestMethod::NonAdminAdd;
    return MembershipRequestMethod::InviteLink;
}
}  // namespace group

}  // namespace corvana_core
