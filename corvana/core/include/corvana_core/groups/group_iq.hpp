#pragma once

// The info-queries of the group namespace "w:g2" and the readers of their answers that are not
// group descriptions. Builders never fail; the IQ id is given when the query is sent.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/groups/group_info.hpp"
#include "corvana_core/groups/group_requests.hpp"
#include "corvana_core/request/info_query.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_core {

inline constexpr std::string_view groups_log_target = "corvana_core::iq::groups";

// One member of a new group, or one participant to add.
struct GroupParticipantOptions {
    corvana_binary::Jid jid;
    std::optional<corvana_binary::Jid> phone_number;  // with a privacy address
    std::optional<std::vector<std::uint8_t>> privacy_token;
    friend bool operator==(const GroupParticipantOptions&, const GroupParticipantOptions&) = default;
};

struct GroupCreateOptions {
    std::string subject;
    std::vector<GroupParticipantOptions> participants;
    std::optional<std::string> description;
    std::optional<std::uint32_t> ephemeral_expiration;
    std::optional<corvana_binary::Jid> linked_parent;
    bool is_parent = false;
    bool closed = false;
    bool allow_non_admin_sub_group_creation = false;
    bool create_general_chat = false;
    bool hidden_group = false;
    std::optional<MemberLinkMode> member_link_mode;
    std::optional<MemberAddMode> member_add_mode;
    std::optional<bool> membership_approval_mode;
};

struct JoinGroupResult {
    struct Joined {
        corvana_binary::Jid jid;
        friend bool operator==(const Joined&, const Joined&) = default;
    };
    struct PendingApproval {
        corvana_binary::Jid jid;
        friend bool operator==(const PendingApproval&, const PendingApproval&) = default;
    };
    std::variant<Joined, PendingApproval> value;
    friend bool operator==(const JoinGroupResult&, const JoinGroupResult&) = default;
};

struct MembershipRequest {
    corvana_binary::Jid jid;
    std::optional<std::uint64_t> request_time;  // as sent
    friend bool operator==(const MembershipRequest&, const MembershipRequest&) = default;
};

using AcceptInviteRequest = GroupInviteAcceptRequest;

struct MembershipActionRequest {
    std::vector<corvana_binary::Jid> participants;
    corvana_binary::Jid group;
    bool approve = false;
};

struct GroupParticipantsRequest {
    std::vector<GroupParticipantOptions> participants;
    corvana_binary::Jid group;
};

struct LinkedGroupEntry {
    corvana_binary::Jid jid;
    bool hidden = false;
};

namespace groups {

// The group server's own address (empty user).
corvana_binary::Jid bare_group_server();

// <create subject> with its children; the caller sends it as "set" to the bare group server.
// The description id is eight upper-case hexadecimal digits of `description_id`.
corvana_binary::Node build_create_node(const GroupCreateOptions& options, std::uint32_t description_id);
// The same with a fresh random description id.
corvana_binary::Node build_create_node(const GroupCreateOptions& options);

// <ACTION [linked_groups="true"]> with one <participant jid/> per address, "set" to the group.
InfoQuery build_participant_change_iq(const corvana_binary::Jid& group, std::string_view action,
                                      std::span<const corvana_binary::Jid> participants, bool linked_groups);
InfoQuery build_join_by_code_iq(std::string_view code);
InfoQuery build_invite_info_iq(std::string_view code);
InfoQuery build_accept_invite_iq(const AcceptInviteRequest& request);
InfoQuery build_membership_requests_iq(const corvana_binary::Jid& group);
// "get" <invite/> to the group: its invite code, read by `parse_invite_code_response`.
InfoQuery build_get_invite_iq(const corvana_binary::Jid& group);
InfoQuery build_membership_requests_action_iq(const MembershipActionRequest& request);

InfoQuery build_add_participants_iq(const GroupParticipantsRequest& request);
InfoQuery build_lock_iq(const corvana_binary::Jid& group, bool locked);
InfoQuery build_announcement_iq(const corvana_binary::Jid& group, bool announcement);
// A trigger above 20 is left out.
InfoQuery build_ephemeral_iq(const corvana_binary::Jid& group, std::uint32_t expiration,
                             std::optional<std::uint32_t> trigger);
InfoQuery build_membership_approval_iq(const corvana_binary::Jid& group, bool on);
InfoQuery build_link_iq(const corvana_binary::Jid& parent, std::span<const LinkedGroupEntry> groups);
InfoQuery build_query_linked_iq(const corvana_binary::Jid& parent, const corvana_binary::Jid& linked);
InfoQuery build_join_linked_iq(const corvana_binary::Jid& parent, const corvana_binary::Jid& linked);
InfoQuery build_participating_iq();
InfoQuery build_query_iq(const corvana_binary::Jid& group, std::optional<std::string_view> phash);
InfoQuery build_subject_iq(const corvana_binary::Jid& group, std::string_view subject);
InfoQuery build_description_iq(const corvana_binary::Jid& group, std::string_view id,
                               std::optional<std::string_view> body, std::optional<std::string_view> prev);
InfoQuery build_leave_iq(const corvana_binary::Jid& group);

std::expected<JoinGroupResult, Error> parse_join_response(const corvana_binary::NodeRef& answer);
std::expected<JoinGroupResult, Error> parse_accept_invite_response(const AcceptInviteRequest& request,
                                                                   const corvana_binary::NodeRef& answer);
std::expected<GroupDetails, Error> parse_invite_result(const corvana_binary::NodeRef& answer);
std::expected<std::vector<MembershipRequest>, Error> parse_membership_requests(const corvana_binary::NodeRef& answer);
std::expected<std::vector<ParticipantChangeResult>, Error> parse_membership_requests_action_response(
    const MembershipActionRequest& request, const corvana_binary::NodeRef& answer);
// The group description merged with what the request asked for.
std::expected<GroupDetails, Error> parse_create_result(const GroupCreateOptions& request,
                                                       const corvana_binary::NodeRef& answer);
// An empty answer means the requested linked group was joined.
std::expected<corvana_binary::Jid, Error> parse_linked_group_entry(const corvana_binary::Jid& parent,
                                                                   const corvana_binary::Jid& linked,
                                                                   const corvana_binary::NodeRef& answer);

}  // namespace groups

}  // namespace corvana_core
