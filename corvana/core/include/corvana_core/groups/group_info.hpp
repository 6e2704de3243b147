#pragma once

// What the group namespace "w:g2" answers about groups: the full description of one group, its
// participants and settings, the participating list, and the answers of change requests.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/groups/group_entries.hpp"
#include "corvana_core/message_info.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_core {

using corvana_runtime::Error;

enum class MemberAddMode : std::uint8_t { AdminAdd, AllMemberAdd };
enum class MemberLinkMode : std::uint8_t { AdminLink, AllMemberLink };
enum class MemberShareHistoryMode : std::uint8_t { AdminShare, AllMemberShare };
enum class GroupAppealStatus : std::uint8_t { Approved, InReview, NoAppeal, Rejected };

std::string_view to_string(MemberAddMode mode);   // "admin_add", "all_member_add"
std::string_view to_string(MemberLinkMode mode);  // "admin_link", "all_member_link"

// A group's largest participant count and "size".
inline constexpr std::uint64_t max_group_participants = 19999;

struct GrowthLocked {
    std::string type;
    std::uint64_t expiration = 0;
    friend bool operator==(const GrowthLocked&, const GrowthLocked&) = default;
};

struct GroupEphemeral {
    std::optional<std::uint32_t> expiration;
    std::optional<std::uint32_t> trigger;
    friend bool operator==(const GroupEphemeral&, const GroupEphemeral&) = default;
};

// The rarely present part of a participant, made only when one of its values is given.
struct GroupParticipantExtras {
    std::optional<std::string> participant_label;
    std::optional<std::uint64_t> participant_label_time;
    std::optional<std::uint64_t> join_time;
    std::optional<std::string> display_name;
    std::optional<bool> group_history_sent;
    bool addressable = true;
    friend bool operator==(const GroupParticipantExtras&, const GroupParticipantExtras&) = default;
};

struct GroupParticipant {
    corvana_binary::Jid jid;
    std::optional<corvana_binary::Jid> phone_number;
    std::optional<corvana_binary::Jid> lid;
    std::optional<std::string> username;
    ParticipantType type = ParticipantType::Member;
    std::optional<GroupParticipantExtras> extras;
    friend bool operator==(const GroupParticipant&, const GroupParticipant&) = default;
};

struct GroupDetails {
    corvana_binary::Jid id;
    std::optional<std::string> subject;
    std::optional<std::string> notify;
    AddressingMode addressing_mode = AddressingMode::Pn;
    std::optional<corvana_binary::Jid> creator;
    std::optional<corvana_binary::Jid> creator_pn;
    std::optional<std::string> creator_username;
    std::optional<std::string> creator_country_code;
    std::optional<std::uint64_t> creation;
    std::optional<std::string> p_v_id;
    std::optional<std::string> a_v_id;
    std::optional<std::string> open_thread_id;
    bool missing_participant_identification = false;
    std::optional<std::uint64_t> subject_time;
    std::optional<corvana_binary::Jid> subject_owner;
    std::optional<corvana_binary::Jid> subject_owner_pn;
    std::optional<std::string> subject_owner_username;
    std::optional<std::uint32_t> size;
    std::vector<GroupParticipant> participants;
    bool locked = false;
    bool announcement = false;
    std::optional<GroupEphemeral> ephemeral;
    bool membership_approval = false;
    std::optional<MemberAddMode> member_add_mode;
    std::optional<MemberLinkMode> member_link_mode;
    std::optional<std::string> description_body;
    std::optional<std::string> description_id;
    std::optional<corvana_binary::Jid> description_setter;
    std::optional<corvana_binary::Jid> description_setter_pn;
    std::optional<std::string> description_setter_username;
    std::optional<std::uint64_t> description_time;
    bool parent = false;
    bool default_membership_approval_required = false;
    std::optional<corvana_binary::Jid> linked_parent;
    bool default_sub_group = false;
    bool general_chat = false;
    bool allow_non_admin_sub_group_creation = false;
    bool no_frequently_forwarded = false;
    std::optional<MemberShareHistoryMode> member_share_history_mode;
    std::optional<GrowthLocked> growth_locked;
    bool support = false;
    bool suspended = false;
    bool can_auto_file = false;
    std::optional<GroupAppealStatus> appeal_status;
    std::optional<std::uint64_t> appeal_update_time;
    bool allow_admin_reports = false;
    bool hidden_group = false;
    bool incognito = false;
    bool group_history = false;
    bool auto_add_disabled = false;
    bool capi = false;
    std::optional<std::uint32_t> evolution_version;
    bool group_safety_check = false;
    bool participant_label_enabled = false;
    bool limit_sharing = false;
    std::optional<std::uint32_t> limit_sharing_trigger;
    friend bool operator==(const GroupDetails&, const GroupDetails&) = default;
};

// One group or community of the participating list.
struct GroupListEntry {
    corvana_binary::Jid id;
    std::optional<std::string> subject;
    std::optional<std::uint32_t> size;
    std::optional<corvana_binary::Jid> linked_parent;
    bool parent = false;
    bool default_sub_group = false;
    bool general_chat = false;
    friend bool operator==(const GroupListEntry&, const GroupListEntry&) = default;
};

struct AddRequest {
    std::string code;
    std::uint64_t expiration = 0;
    friend bool operator==(const AddRequest&, const AddRequest&) = default;
};

// One participant of a participant-change answer; a refusal is data, not a failure.
struct ParticipantChangeResult {
    corvana_binary::Jid jid;
    std::optional<std::string> type;
    std::optional<std::string> error;
    std::optional<corvana_binary::Jid> phone_number;
    std::optional<std::string> username;
    std::optional<AddRequest> add_request;
    friend bool operator==(const ParticipantChangeResult&, const ParticipantChangeResult&) = default;
};

struct LinkResult {
    corvana_binary::Jid jid;
    std::optional<std::uint32_t> error;
    friend bool operator==(const LinkResult&, const LinkResult&) = default;
};

namespace text {
// One optional leading "+", then decimal digits, at most 2^64 - 1.
std::optional<std::uint64_t> parse_u64(std::string_view text);
}  // namespace text

namespace node {
// Absent, the number, or "invalid '{name}' attribute '{text}': {reason}".
std::expected<std::optional<std::uint64_t>, Error> u64_attr_checked(const corvana_binary::NodeRef& node,
                                                                    std::string_view name);
// The text, or "missing required attribute {key}".
std::expected<std::string, Error> attr_to_string(const corvana_binary::NodeRef& node, std::string_view key);
}  // namespace node

// The small readers of a group node's settings children.
namespace group_info {
std::optional<std::string> state_attr(const corvana_binary::NodeRef& node);
bool flag_attr(std::optional<std::string> text);  // exactly "on"
std::optional<std::string> id_attr(const corvana_binary::NodeRef& node);
std::optional<corvana_binary::Jid> participant_attr(const corvana_binary::NodeRef& node);
std::optional<corvana_binary::Jid> participant_pn_attr(const corvana_binary::NodeRef& node);
std::optional<std::string> participant_username_attr(const corvana_binary::NodeRef& node);
std::optional<std::string> t_attr(const corvana_binary::NodeRef& node);
std::optional<std::string> default_membership_approval_mode_attr(const corvana_binary::NodeRef& node);
bool is_request_required(std::optional<std::string> text);  // exactly "request_required"
std::optional<corvana_binary::Jid> jid_attr(const corvana_binary::NodeRef& node);
GrowthLocked parse_growth_locked(const corvana_binary::NodeRef& node);
std::expected<GroupAppealStatus, Error> parse_appeal_status_value(std::string_view text);
std::expected<GroupAppealStatus, Error> parse_appeal_status(const corvana_binary::NodeRef& node);
std::expected<std::uint64_t, Error> parse_appeal_update_time(const corvana_binary::NodeRef& node);
std::expected<std::uint32_t, Error> parse_evolution_version(const corvana_binary::NodeRef& node);
std::expected<std::optional<std::uint32_t>, Error> parse_limit_sharing_trigger(const corvana_binary::NodeRef& node);
// The wire texts of the modes; any other text fails with "unknown {Mode}: {text}".
std::expected<MemberAddMode, Error> parse_member_add_mode_value(std::string_view text);
std::expected<MemberLinkMode, Error> parse_member_link_mode_value(std::string_view text);
std::expected<MemberShareHistoryMode, Error> parse_member_share_history_mode_value(std::string_view text);
// None for content that is not text or a text outside the two values.
std::optional<MemberAddMode> parse_member_add_mode(const corvana_binary::NodeRef& node);
std::optional<MemberLinkMode> parse_member_link_mode(const corvana_binary::NodeRef& node);
std::optional<MemberShareHistoryMode> parse_member_share_history_mode(const corvana_binary::NodeRef& node);
}  // namespace group_info

namespace groups {

// A text with an at sign parsed as an address; any other text the user on the group server.
std::expected<corvana_binary::Jid, Error> group_jid_from_id(std::string_view id);

std::expected<GroupDetails, Error> parse_group_info(const corvana_binary::NodeRef& node);

// Steps of a walk over `children` from `pos`: the next child tagged `tag`, read by its reader;
// none at the end. The caller stops at the first failure and returns it instead of the list.
std::optional<std::expected<GroupListEntry, Error>> next_group_or_community(
    std::span<const corvana_binary::NodeRef> children, std::size_t& pos, std::string_view tag);
std::optional<std::expected<GroupParticipant, Error>> parse_participant_entries(
    std::span<const corvana_binary::NodeRef> children, std::size_t& pos, std::string_view tag);
std::optional<std::expected<ParticipantChangeResult, Error>> next_participant_result(
    std::span<const corvana_binary::NodeRef> children, std::size_t& pos, std::string_view tag);
std::expected<GroupParticipant, Error> parse_participant(const corvana_binary::NodeRef& node);
std::expected<GroupEphemeral, Error> parse_ephemeral(const corvana_binary::NodeRef& node);
// None: the server left the group out because the request's phash still matches.
std::expected<std::optional<GroupDetails>, Error> parse_group_info_response(const corvana_binary::NodeRef& answer);
std::expected<GroupListEntry, Error> parse_group_or_community(const corvana_binary::NodeRef& node);
std::expected<std::vector<GroupListEntry>, Error> parse_group_list(const corvana_binary::NodeRef& node);
// The container itself, its first child of that tag, or the answer's direct items.
std::expected<std::vector<GroupListEntry>, Error> find_participating_container(
    const corvana_binary::NodeRef& answer, std::string_view container, std::string_view item);
std::expected<std::vector<GroupListEntry>, Error> parse_participating(const corvana_binary::NodeRef& answer);
std::expected<GroupDetails, Error> parse_linked_group(const corvana_binary::NodeRef& answer);
std::expected<MembershipRequestMethod, Error> parse_membership_request_method(std::string_view text);

std::expected<ParticipantChangeResult, Error> parse_participant_change(const corvana_binary::NodeRef& node);
inline std::expected<ParticipantChangeResult, Error> parse_participant_result(const corvana_binary::NodeRef& node) {
    return parse_participant_change(node);
}
std::expected<std::vector<ParticipantChangeResult>, Error> parse_add_response(const corvana_binary::NodeRef& answer);
std::expected<std::vector<ParticipantChangeResult>, Error> parse_remove_response(const corvana_binary::NodeRef& answer);
std::expected<std::vector<ParticipantChangeResult>, Error> parse_promote_response(const corvana_binary::NodeRef& answer);
std::expected<std::vector<ParticipantChangeResult>, Error> parse_demote_response(const corvana_binary::NodeRef& answer);
// The service's invite link base followed by the code.
std::expected<std::string, Error> parse_invite_code_response(const corvana_binary::NodeRef& answer);
std::expected<std::vector<LinkResult>, Error> parse_links(const corvana_binary::NodeRef& answer);

}  // namespace groups

}  // namespace corvana_core
