#include "corvana_core/groups/group_info.hpp"

#include <limits>

#include <fmt/format.h>

#include "corvana_binary/service.hpp"
#include "corvana_core/cold.hpp"

namespace corvana_core {

using corvana_binary::AttrParser;
using corvana_binary::BinaryError;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::NodeRef;

namespace {

std::optional<std::string> text_attr(const NodeRef& node, std::string_view key) {
    if (const auto* value = node.attr(key)) return value->to_string();
    return std::nullopt;
}

const NodeRef* first_child(const NodeRef& node, std::string_view tag) {
    return node.children() ? node.child_by_tag(tag) : nullptr;
}

bool has_child(const NodeRef& node, std::string_view tag) { return first_child(node, tag) != nullptr; }

std::optional<Jid> lenient_jid(const NodeRef& node, std::string_view key) {
    AttrParser attrs(node);
    return attrs.jid(key, false);
}

Error exceeds(std::string_view key, std::uint64_t limit, std::uint64_t value) {
    return Error(fmt::format("'{}' attribute exceeds {}: {}", key, limit, value));
}

// Absent gives none; a malformed number or one above `limit` fails.
std::expected<std::optional<std::uint64_t>, Error> strict_number(const NodeRef& node, std::string_view key,
                                                                 std::uint64_t limit) {
    auto value = node::u64_attr_checked(node, key);
    if (!value) return std::unexpected(std::move(value.error()));
    if (*value && **value > limit) return std::unexpected(exceeds(key, limit, **value));
    return *value;
}

std::optional<std::uint32_t> narrow(std::optional<std::uint64_t> value) {
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

template <class E>
std::expected<E, Error> mode_value(std::string_view text, std::string_view first, std::string_view second,
                                   std::string_view kind) {
    if (text == first) return static_cast<E>(0);
    if (text == second) return static_cast<E>(1);
    return std::unexpected(Error(fmt::format("unknown {}: {}", kind, text)));
}

// The mode of a child's text content; an unknown text's error is dropped.
template <class E>
std::optional<E> mode_of(const NodeRef& node, std::expected<E, Error> (*read)(std::string_view)) {
    const auto* text = node.text();
    if (!text) return std::nullopt;
    auto mode = read(text->view());
    if (!mode) return std::nullopt;
    return *mode;
}

// The next child tagged `tag` read by `parse`; none at the end of the list.
template <class Parse>
auto next_tagged(std::span<const NodeRef> children, std::size_t& pos, std::string_view tag, Parse&& parse)
    -> std::optional<decltype(parse(children[0]))> {
    while (pos < children.size()) {
        const NodeRef& child = children[pos++];
        if (child.tag.view() == tag) return parse(child);
    }
    return std::nullopt;
}

// Every entry a step yields, or its first failure.
template <class T, class Step>
std::expected<std::vector<T>, Error> collect(std::span<const NodeRef> children, std::string_view tag, Step&& step) {
    std::vector<T> out;
    std::size_t pos = 0;
    while (auto entry = step(children, pos, tag)) {
        if (!*entry) return std::unexpected(std::move(entry->error()));
        out.push_back(std::move(**entry));
    }
    return out;
}

std::span<const NodeRef> kids_of(const NodeRef& node) {
    if (const auto* kids = node.children()) return *kids;
    return {};
}

// The collected complaints of an attribute reader as one failure.
std::optional<Error> noted(AttrParser& attrs) {
    auto done = attrs.finish();
    if (done) return std::nullopt;
    return Error::from(std::move(done.error()));
}

using ChangeList = std::expected<std::vector<ParticipantChangeResult>, Error>;

ChangeList parse_change_answer(const NodeRef& answer, std::string_view action) {
    const NodeRef* node = first_child(answer, action);
    if (!node) return std::unexpected(Error(fmt::format("<{}> child not found", action)));
    return collect<ParticipantChangeResult>(kids_of(*node), "participant", groups::next_participant_result);
}

}  // namespace

std::string_view to_string(MemberAddMode mode) {
    return mode == MemberAddMode::AdminAdd ? "admin_add" : "all_member_add";
}

std::string_view to_string(MemberLinkMode mode) {
    return mode == MemberLinkMode::AdminLink ? "admin_link" : "all_member_link";
}

namespace text {
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    auto value = corvana_binary::parse_unsigned(text, std::numeric_limits<std::uint64_t>::max());
    if (!value) return std::nullopt;
    return *value;
}
}  // namespace text

namespace node {

std::expected<std::optional<std::uint64_t>, Error> u64_attr_checked(const NodeRef& node, std::string_view name) {
    auto text = text_attr(node, name);
    if (!text) return std::optional<std::uint64_t>();
    auto value = corvana_binary::parse_unsigned(*text, std::numeric_limits<std::uint64_t>::max());
    if (!value)
        return std::unexpected(Error(fmt::format("invalid '{}' attribute '{}': {}", name, *text,
                                                 corvana_binary::describe(value.error()))));
    return std::optional<std::uint64_t>(*value);
}

std::expected<std::string, Error> attr_to_string(const NodeRef& node, std::string_view key) {
    if (auto text = text_attr(node, key)) return std::move(*text);
    return std::unexpected(Error(fmt::format("missing required attribute {}", key)));
}

}  // namespace node

namespace group_info {

std::optional<std::string> state_attr(const NodeRef& node) { return text_attr(node, "state"); }
bool flag_attr(std::optional<std::string> text) { return text && *text == "on"; }
std::optional<std::string> id_attr(const NodeRef& node) { return text_attr(node, "id"); }
std::optional<Jid> participant_attr(const NodeRef& node) { return lenient_jid(node, "participant"); }
std::optional<Jid> participant_pn_attr(const NodeRef& node) { return lenient_jid(node, "participant_pn"); }
std::optional<std::string> participant_username_attr(const NodeRef& node) {
    return text_attr(node, "participant_username");
}
std::optional<std::string> t_attr(const NodeRef& node) { return text_attr(node, "t"); }
std::optional<std::string> default_membership_approval_mode_attr(const NodeRef& node) {
    return text_attr(node, "default_membership_approval_mode");
}
bool is_request_required(std::optional<std::string> text) { return text && *text == "request_required"; }
std::optional<Jid> jid_attr(const NodeRef& node) { return lenient_jid(node, "jid"); }

GrowthLocked parse_growth_locked(const NodeRef& node) {
    GrowthLocked out;
    out.type = text_attr(node, "type").value_or("");
    if (auto expiration = text_attr(node, "expiration")) out.expiration = text::parse_u64(*expiration).value_or(0);
    return out;
}

std::expected<GroupAppealStatus, Error> parse_appeal_status_value(std::string_view text) {
    if (text == "approved") return GroupAppealStatus::Approved;
    if (text == "in_review") return GroupAppealStatus::InReview;
    if (text == "none") return GroupAppealStatus::NoAppeal;
    if (text == "rejected") return GroupAppealStatus::Rejected;
    return std::unexpected(Error(fmt::format("unknown GroupAppealStatus: {}", text)));
}

std::expected<GroupAppealStatus, Error> parse_appeal_status(const NodeRef& node) {
    auto type = text_attr(node, "type");
    if (!type) return std::unexpected(Error("appeal_status missing required 'type' attribute"));
    auto status = parse_appeal_status_value(*type);
    if (!status) return std::unexpected(cold::appeal_status_error(*type));
    return *status;
}

std::expected<std::uint64_t, Error> parse_appeal_update_time(const NodeRef& node) {
    auto value = node::u64_attr_checked(node, "value");
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return std::unexpected(Error("appeal_update_time missing required 'value' attribute"));
    return **value;
}

std::expected<std::uint32_t, Error> parse_evolution_version(const NodeRef& node) {
    auto value = node::u64_attr_checked(node, "value");
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return std::unexpected(Error("evolution_version missing required 'value' attribute"));
    if (**value > 100) return std::unexpected(exceeds("value", 100, **value));
    return static_cast<std::uint32_t>(**value);
}

std::expected<std::optional<std::uint32_t>, Error> parse_limit_sharing_trigger(const NodeRef& node) {
    auto value = strict_number(node, "trigger", 20);
    if (!value) return std::unexpected(std::move(value.error()));
    return narrow(*value);
}

std::expected<MemberAddMode, Error> parse_member_add_mode_value(std::string_view text) {
    return mode_value<MemberAddMode>(text, "admin_add", "all_member_add", "MemberAddMode");
}
std::expected<MemberLinkMode, Error> parse_member_link_mode_value(std::string_view text) {
    return mode_value<MemberLinkMode>(text, "admin_link", "all_member_link", "MemberLinkMode");
}
std::expected<MemberShareHistoryMode, Error> parse_member_share_history_mode_value(std::string_view text) {
    return mode_value<MemberShareHistoryMode>(text, "admin_share", "all_member_share", "MemberShareHistoryMode");
}

std::optional<MemberAddMode> parse_member_add_mode(const NodeRef& node) {
    return mode_of(node, &parse_member_add_mode_value);
}
std::optional<MemberLinkMode> parse_member_link_mode(const NodeRef& node) {
    return mode_of(node, &parse_member_link_mode_value);
}
std::optional<MemberShareHistoryMode> parse_member_share_history_mode(const NodeRef& node) {
    return mode_of(node, &parse_member_share_history_mode_value);
}

}  // namespace group_info

namespace groups {

std::expected<Jid, Error> group_jid_from_id(std::string_view id) {
    if (id.find('@') == std::string_view::npos) return Jid(id, JidServer::Group);
    auto jid = Jid::parse(id);
    if (!jid) return std::unexpected(Error::from(jid.error()));
    return std::move(*jid);
}

std::expected<GroupParticipant, Error> parse_participant(const NodeRef& node) {
    if (node.tag.view() != "participant")
        return std::unexpected(Error(fmt::format("expected <participant>, got <{}>", node.tag.view())));
    AttrParser attrs(node);
    auto jid = attrs.jid("jid", false);
    if (!jid) return std::unexpected(Error("participant missing required 'jid' attribute"));
    GroupParticipant out;
    out.jid = std::move(*jid);
    out.phone_number = attrs.jid("phone_number", false);
    out.lid = attrs.jid("lid", false);
    out.username = text_attr(node, "username");
    if (!node.attr("username")) out.username = text_attr(node, "participant_username");
    if (auto type = text_attr(node, "type"))
        out.type = participant_type::from_text(*type).value_or(ParticipantType::Member);
    auto label = text_attr(node, "participant_label");
    auto display_name = text_attr(node, "display_name");
    // Only the booleans' complaints count; unreadable addresses above are absent, not faults.
    AttrParser bools(node);
    auto history_sent = bools.optional_bool("group_history_sent", false);
    auto addressable = bools.optional_bool("addressable", false);
    if (auto fault = noted(bools)) return std::unexpected(std::move(*fault));
    auto label_time = node::u64_attr_checked(node, "participant_label_mtime");
    if (!label_time) return std::unexpected(std::move(label_time.error()));
    auto join_time = node::u64_attr_checked(node, "join_time");
    if (!join_time) return std::unexpected(std::move(join_time.error()));
    if (history_sent || (addressable && !*addressable) || label || *label_time || *join_time || display_name)
        out.extras = GroupParticipantExtras{std::move(label), *label_time, *join_time, std::move(display_name),
                                            history_sent, addressable.value_or(true)};
    return out;
}

std::optional<std::expected<GroupListEntry, Error>> next_group_or_community(std::span<const NodeRef> children,
                                                                            std::size_t& pos, std::string_view tag) {
    return next_tagged(children, pos, tag, [](const NodeRef& child) { return parse_group_or_community(child); });
}

std::optional<std::expected<GroupParticipant, Error>> parse_participant_entries(std::span<const NodeRef> children,
                                                                                std::size_t& pos, std::string_view tag) {
    return next_tagged(children, pos, tag, [](const NodeRef& child) { return parse_participant(child); });
}

std::optional<std::expected<ParticipantChangeResult, Error>> next_participant_result(std::span<const NodeRef> children,
                                                                                     std::size_t& pos,
                                                                                     std::string_view tag) {
    return next_tagged(children, pos, tag, [](const NodeRef& child) { return parse_participant_change(child); });
}

std::expected<GroupEphemeral, Error> parse_ephemeral(const NodeRef& node) {
    if (node.tag.view() != "ephemeral")
        return std::unexpected(Error(fmt::format("expected <ephemeral>, got <{}>", node.tag.view())));
    auto expiration = strict_number(node, "expiration", 2147483647);
    if (!expiration) return std::unexpected(std::move(expiration.error()));
    auto trigger = strict_number(node, "trigger", 20);
    if (!trigger) return std::unexpected(std::move(trigger.error()));
    return GroupEphemeral{narrow(*expiration), narrow(*trigger)};
}

std::expected<GroupDetails, Error> parse_group_info(const NodeRef& node) {
    std::string_view tag = node.tag.view();
    if (tag != "group" && tag != "community")
        return std::unexpected(Error(fmt::format("expected <group> or <community>, got <{}>", tag)));
    GroupDetails g;
    auto id = text_attr(node, "id");
    if (!id) return std::unexpected(Error("missing required attribute id"));
    auto jid = group_jid_from_id(*id);
    if (!jid) return std::unexpected(std::move(jid.error()));
    g.id = std::move(*jid);
    g.subject = text_attr(node, "subject");
    g.notify = text_attr(node, "notify");
    if (auto mode = text_attr(node, "addressing_mode")) {
        auto parsed = parse_addressing_mode(*mode);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        g.addressing_mode = *parsed;
    }
    g.creator = lenient_jid(node, "creator");
    g.creator_pn = lenient_jid(node, "creator_pn");
    g.creator_username = text_attr(node, "creator_username");
    g.creator_country_code = text_attr(node, "creator_country_code");
    if (auto creation = text_attr(node, "creation")) g.creation = text::parse_u64(*creation);
    g.p_v_id = text_attr(node, "p_v_id");
    g.a_v_id = text_attr(node, "a_v_id");
    g.open_thread_id = text_attr(node, "open_thread_id");
    g.missing_participant_identification = has_child(node, "missing_participant_identification");
    if (auto s_t = text_attr(node, "s_t")) g.subject_time = text::parse_u64(*s_t);
    g.subject_owner = lenient_jid(node, "s_o");
    g.subject_owner_pn = lenient_jid(node, "s_o_pn");
    g.subject_owner_username = text_attr(node, "s_o_username");
    auto size = strict_number(node, "size", max_group_participants);
    if (!size) return std::unexpected(std::move(size.error()));
    g.size = narrow(*size);

    const std::span<const NodeRef> kids = node.children() ? std::span<const NodeRef>(*node.children())
                                                          : std::span<const NodeRef>();
    // Counted before any is read: an oversized list fails at once.
    std::size_t count = 0;
    for (const NodeRef& k : kids) count += k.tag.view() == "participant";
    if (count > max_group_participants)
        return std::unexpected(
            Error(fmt::format("group-info participant count exceeds {}: {}", max_group_participants, count)));
    g.participants.reserve(count);
    for (const NodeRef& k : kids) {
        if (k.tag.view() != "participant") continue;
        auto p = parse_participant(k);
        if (!p) return std::unexpected(std::move(p.error()));
        g.participants.push_back(std::move(*p));
    }
    g.locked = has_child(node, "locked");
    g.announcement = has_child(node, "announcement");
    if (const NodeRef* e = first_child(node, "ephemeral")) {
        auto ephemeral = parse_ephemeral(*e);
        if (!ephemeral) return std::unexpected(std::move(ephemeral.error()));
        g.ephemeral = *ephemeral;
    }
    if (const NodeRef* m = first_child(node, "membership_approval_mode"))
        if (const NodeRef* join = first_child(*m, "group_join"))
            g.membership_approval = group_info::flag_attr(group_info::state_attr(*join));
    if (const NodeRef* m = first_child(node, "member_add_mode")) g.member_add_mode = group_info::parse_member_add_mode(*m);
    if (const NodeRef* m = first_child(node, "member_link_mode"))
        g.member_link_mode = group_info::parse_member_link_mode(*m);
    if (const NodeRef* d = first_child(node, "description")) {
        if (const NodeRef* body = first_child(*d, "body")) g.description_body = body->content_to_text();
        g.description_id = group_info::id_attr(*d);
        g.description_setter_username = group_info::participant_username_attr(*d);
        g.description_setter = group_info::participant_attr(*d);
        g.description_setter_pn = group_info::participant_pn_attr(*d);
        if (auto t = group_info::t_attr(*d)) g.description_time = text::parse_u64(*t);
    }
    if (const NodeRef* p = first_child(node, "parent")) {
        g.parent = true;
        g.default_membership_approval_required =
            group_info::is_request_required(group_info::default_membership_approval_mode_attr(*p));
    }
    if (const NodeRef* l = first_child(node, "linked_parent")) g.linked_parent = group_info::jid_attr(*l);
    g.default_sub_group = has_child(node, "default_sub_group");
    g.general_chat = has_child(node, "general_chat");
    g.allow_non_admin_sub_group_creation = has_child(node, "allow_non_admin_sub_group_creation");
    g.no_frequently_forwarded = has_child(node, "no_frequently_forwarded");
    if (const NodeRef* m = first_child(node, "member_share_group_history_mode"))
        g.member_share_history_mode = group_info::parse_member_share_history_mode(*m);
    if (const NodeRef* gl = first_child(node, "growth_locked")) g.growth_locked = group_info::parse_growth_locked(*gl);
    g.support = has_child(node, "support");
    if (const NodeRef* s = first_child(node, "suspended")) {
        g.suspended = true;
        AttrParser attrs(*s);
        auto can_auto_file = attrs.optional_bool("can_auto_file", false);
        if (auto fault = noted(attrs)) return std::unexpected(std::move(*fault));
        g.can_auto_file = can_auto_file.value_or(false);
    }
    if (const NodeRef* a = first_child(node, "appeal_status")) {
        auto status = group_info::parse_appeal_status(*a);
        if (!status) return std::unexpected(std::move(status.error()));
        g.appeal_status = *status;
    }
    if (const NodeRef* a = first_child(node, "appeal_update_time")) {
        auto time = group_info::parse_appeal_update_time(*a);
        if (!time) return std::unexpected(std::move(time.error()));
        g.appeal_update_time = *time;
    }
    g.allow_admin_reports = has_child(node, "allow_admin_reports");
    g.hidden_group = has_child(node, "hidden_group");
    g.incognito = has_child(node, "incognito");
    g.group_history = has_child(node, "group_history");
    g.auto_add_disabled = has_child(node, "auto_add_disabled");
    g.capi = has_child(node, "capi");
    if (const NodeRef* e = first_child(node, "evolution_version")) {
        auto version = group_info::parse_evolution_version(*e);
        if (!version) return std::unexpected(std::move(version.error()));
        g.evolution_version = *version;
    }
    g.group_safety_check = has_child(node, "group_safety_check");
    g.participant_label_enabled = has_child(node, "participant_label_enabled");
    if (const NodeRef* l = first_child(node, "limit_sharing_enabled")) {
        g.limit_sharing = true;
        auto trigger = group_info::parse_limit_sharing_trigger(*l);
        if (!trigger) return std::unexpected(std::move(trigger.error()));
        g.limit_sharing_trigger = *trigger;
    }
    return g;
}

std::expected<std::optional<GroupDetails>, Error> parse_group_info_response(const NodeRef& answer) {
    const NodeRef* group = first_child(answer, "group");
    if (!group) group = first_child(answer, "community");
    if (!group) return std::optional<GroupDetails>();
    auto details = parse_group_info(*group);
    if (!details) return std::unexpected(std::move(details.error()));
    return std::optional<GroupDetails>(std::move(*details));
}

std::expected<GroupListEntry, Error> parse_group_or_community(const NodeRef& node) {
    std::string_view tag = node.tag.view();
    if (tag != "group" && tag != "community")
        return std::unexpected(Error(fmt::format("expected <group> or <community>, got <{}>", tag)));
    GroupListEntry out;
    auto id = text_attr(node, "id");
    if (!id) return std::unexpected(Error("missing required attribute id"));
    auto jid = group_jid_from_id(*id);
    if (!jid) return std::unexpected(std::move(jid.error()));
    out.id = std::move(*jid);
    out.subject = text_attr(node, "subject");
    auto size = strict_number(node, "size", max_group_participants);
    if (!size) return std::unexpected(std::move(size.error()));
    out.size = narrow(*size);
    out.parent = has_child(node, "parent");
    out.default_sub_group = has_child(node, "default_sub_group");
    out.general_chat = has_child(node, "general_chat");
    if (const NodeRef* l = first_child(node, "linked_parent")) {
        AttrParser attrs(*l);
        auto parent = attrs.jid_owned("jid", true);
        if (!parent) {
            if (!l->attr("jid")) return std::unexpected(Error::from(BinaryError{BinaryError::MissingAttr{"jid"}}));
            auto parsed = Jid::parse(l->attr("jid")->to_string());
            return std::unexpected(Error::from(parsed.error()));
        }
        out.linked_parent = std::move(*parent);
    }
    return out;
}

std::expected<std::vector<GroupListEntry>, Error> parse_group_list(const NodeRef& node) {
    std::string_view tag = node.tag.view();
    std::string_view item;
    if (tag == "groups")
        item = "group";
    else if (tag == "communities")
        item = "community";
    else
        return std::unexpected(Error(fmt::format("expected <groups> or <communities>, got <{}>", tag)));
    return collect<GroupListEntry>(kids_of(node), item, next_group_or_community);
}

std::expected<std::vector<GroupListEntry>, Error> find_participating_container(const NodeRef& answer,
                                                                               std::string_view container,
                                                                               std::string_view item) {
    if (answer.tag.view() == container) return parse_group_list(answer);
    if (const NodeRef* c = first_child(answer, container)) return parse_group_list(*c);
    auto out = collect<GroupListEntry>(kids_of(answer), item, next_group_or_community);
    if (!out) return out;
    if (out->empty())
        return std::unexpected(Error(fmt::format("missing <{}> or direct <{}> participating result", container, item)));
    return out;
}

std::expected<std::vector<GroupListEntry>, Error> parse_participating(const NodeRef& answer) {
    auto part_present = [&](std::string_view container, std::string_view item) {
        return answer.tag.view() == container || has_child(answer, container) || has_child(answer, item);
    };
    const bool groups_part = part_present("groups", "group");
    const bool communities_part = part_present("communities", "community");
    std::vector<GroupListEntry> out;
    if (groups_part) {
        auto entries = find_participating_container(answer, "groups", "group");
        if (!entries) return entries;
        out = std::move(*entries);
    }
    if (communities_part || !groups_part) {
        auto entries = find_participating_container(answer, "communities", "community");
        if (!entries) return entries;
        for (auto& e : *entries) {
            e.parent = true;
            out.push_back(std::move(e));
        }
    }
    return out;
}

std::expected<GroupDetails, Error> parse_linked_group(const NodeRef& answer) {
    const NodeRef* linked = first_child(answer, "linked_group");
    if (!linked) return std::unexpected(Error(fmt::format("<{}> child not found", "linked_group")));
    const NodeRef* group = first_child(*linked, "group");
    if (!group) return std::unexpected(Error(fmt::format("<{}> child not found", "group")));
    return parse_group_info(*group);
}

std::expected<MembershipRequestMethod, Error> parse_membership_request_method(std::string_view text) {
    if (text == "invite_link") return MembershipRequestMethod::InviteLink;
    if (text == "linked_group_join") return MembershipRequestMethod::LinkedGroupJoin;
    if (text == "non_admin_add") return MembershipRequestMethod::NonAdminAdd;
    return std::unexpected(Error(fmt::format("unknown MembershipRequestMethod: {}", text)));
}

std::expected<ParticipantChangeResult, Error> parse_participant_change(const NodeRef& node) {
    if (node.tag.view() != "participant")
        return std::unexpected(Error(fmt::format("expected <participant>, got <{}>", node.tag.view())));
    auto jid = lenient_jid(node, "jid");
    if (!jid) return std::unexpected(Error("participant missing required 'jid' attribute"));
    ParticipantChangeResult out;
    out.jid = std::move(*jid);
    out.type = text_attr(node, "type");
    out.error = text_attr(node, "error");
    out.phone_number = lenient_jid(node, "phone_number");
    out.username = text_attr(node, "username");
    if (const NodeRef* request = first_child(node, "add_request")) {
        auto code = text_attr(*request, "code");
        if (!code) return std::unexpected(Error("<add_request> missing required 'code' attribute"));
        auto expiration = text_attr(*request, "expiration");
        if (!expiration) return std::unexpected(Error("<add_request> missing required 'expiration' attribute"));
        auto value = corvana_binary::parse_unsigned(*expiration, std::numeric_limits<std::uint64_t>::max());
        if (!value)
            return std::unexpected(Error(fmt::format("<add_request> 'expiration' is not a u64: {}",
                                                     corvana_binary::describe(value.error()))));
        out.add_request = AddRequest{std::move(*code), *value};
    }
    return out;
}

ChangeList parse_add_response(const NodeRef& answer) { return parse_change_answer(answer, "add"); }
ChangeList parse_remove_response(const NodeRef& answer) { return parse_change_answer(answer, "remove"); }
ChangeList parse_promote_response(const NodeRef& answer) { return parse_change_answer(answer, "promote"); }
ChangeList parse_demote_response(const NodeRef& answer) { return parse_change_answer(answer, "demote"); }

std::expected<std::string, Error> parse_invite_code_response(const NodeRef& answer) {
    const NodeRef* invite = first_child(answer, "invite");
    if (!invite) return std::unexpected(Error(fmt::format("<{}> child not found", "invite")));
    auto code = node::attr_to_string(*invite, "code");
    if (!code) return std::unexpected(std::move(code.error()));
    return fmt::format("https://{}/{}", corvana_binary::service::chat_link_host, *code);
}

std::expected<std::vector<LinkResult>, Error> parse_links(const NodeRef& answer) {
    const NodeRef* links = first_child(answer, "links");
    if (!links) return std::unexpected(Error(fmt::format("<{}> child not found", "links")));
    const NodeRef* link = first_child(*links, "link");
    if (!link) return std::unexpected(Error(fmt::format("<{}> child not found", "link")));
    std::vector<LinkResult> out;
    if (const auto* kids = link->children()) {
        for (const NodeRef& child : *kids) {
            if (child.tag.view() != "group") continue;
            auto text = node::attr_to_string(child, "jid");
            if (!text) return std::unexpected(std::move(text.error()));
            auto jid = Jid::parse(*text);
            if (!jid) return std::unexpected(Error::from(jid.error()));
            LinkResult result{std::move(*jid), std::nullopt};
            if (auto error = text_attr(child, "error"))
                if (auto value = corvana_binary::parse_unsigned(*error, std::numeric_limits<std::uint32_t>::max()))
                    result.error = static_cast<std::uint32_t>(*value);
            out.push_back(std::move(result));
        }
    }
    return out;
}

}  // namespace groups

}  // namespace corvana_core
