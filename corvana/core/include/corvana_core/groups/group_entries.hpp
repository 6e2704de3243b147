#pragma once

// The people listed in group notifications and aggregated receipts, and the actions of a group
// notification ("notification" of type "w:gp2"): one action per child, never failing.

#include <cstddef>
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
#include "corvana_core/stanza/vocabulary.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_core {

// The role of a participant in a notification.
enum class GroupParticipantType : std::uint8_t { Superadmin, Admin, Participant };
// The role of a participant in a group query answer.
enum class ParticipantType : std::uint8_t { Member, Admin, Superadmin };

namespace group_participant_type {
// "superadmin", "admin", "participant"; else "unknown GroupParticipantType: {text}".
std::expected<GroupParticipantType, corvana_runtime::Error> from_text(std::string_view text);
}  // namespace group_participant_type

namespace participant_type {
// "member", "admin", "superadmin"; else "unknown ParticipantType: {text}".
std::expected<ParticipantType, corvana_runtime::Error> from_text(std::string_view text);
std::string_view name(ParticipantType type);
}  // namespace participant_type

// One participant of a group-notification action, or one user who asked to join.
struct ActionParticipant {
    corvana_binary::Jid jid;
    std::optional<corvana_binary::Jid> phone_number;
    std::optional<corvana_binary::Jid> lid;
    std::optional<std::string> display_name;
    std::optional<std::string> username;
    std::optional<GroupParticipantType> type;
    std::optional<std::uint64_t> join_time;
    std::optional<GroupHistorySentState> group_history_sent_state;
    friend bool operator==(const ActionParticipant&, const ActionParticipant&) = default;
};

// One user of an aggregated receipt.
struct ReceiptUser {
    corvana_binary::Jid jid;
    std::optional<std::uint64_t> t;
    std::optional<std::string> type;
    std::optional<corvana_binary::Jid> participant_pn;
    std::optional<std::string> participant_username;
    friend bool operator==(const ReceiptUser&, const ReceiptUser&) = default;
};

// How a membership request was made.
enum class MembershipRequestMethod : std::uint8_t { InviteLink, LinkedGroupJoin, NonAdminAdd };

// The steps over a list of children: each moves `pos` past every child it looks at and returns
// the next child of its tag with a readable "jid", or none at the end. Other malformed attributes
// leave their fields absent.
namespace group_notification {
std::optional<ActionParticipant> next_participant(std::span<const corvana_binary::NodeRef> children,
                                                  std::size_t& pos);
// Only "jid", "phone_number" and "username" are read.
std::optional<ActionParticipant> next_requested_user(std::span<const corvana_binary::NodeRef> children,
                                                     std::size_t& pos);
std::optional<corvana_binary::Jid> next_participant_jid(std::span<const corvana_binary::NodeRef> children,
                                                        std::size_t& pos);
std::optional<corvana_binary::Jid> next_sub_group_suggestion_jid(
    std::span<const corvana_binary::NodeRef> children, std::size_t& pos);
// Every participant entry of one notification child; empty when it holds no children.
std::vector<ActionParticipant> participants_of(const corvana_binary::NodeRef& child);
}  // namespace group_notification

namespace receipt {
std::optional<ReceiptUser> next_user(std::span<const corvana_binary::NodeRef> children, std::size_t& pos);
}  // namespace receipt

namespace group {
// "request_method": an absent or unknown text is `InviteLink`.
MembershipRequestMethod parse_membership_request(const corvana_binary::NodeRef& child);
}  // namespace group

// One change reported by a group notification. `kind` is the child's kind (an unknown tag kept);
// the payload holds what that kind carries, nothing for the kinds without one.
struct GroupNotificationAction {
    struct Participants {  // add, remove (with reason), promote, demote, modify, linked-group ones
        std::vector<ActionParticipant> participants;
        std::optional<std::string> reason;
        friend bool operator==(const Participants&, const Participants&) = default;
    };
    struct Subject {
        std::optional<std::string> subject;
        std::optional<corvana_binary::Jid> s_o;
        std::optional<corvana_binary::Jid> s_o_pn;
        std::optional<std::string> s_o_username;
        std::optional<std::uint64_t> s_t;
        friend bool operator==(const Subject&, const Subject&) = default;
    };
    struct Description {
        std::string id;
        std::optional<std::string> body;
        friend bool operator==(const Description&, const Description&) = default;
    };
    struct Locked {
        std::optional<std::string> threshold;
        friend bool operator==(const Locked&, const Locked&) = default;
    };
    struct Ephemeral {
        std::uint32_t expiration = 0;
        std::optional<std::uint32_t> trigger;
        friend bool operator==(const Ephemeral&, const Ephemeral&) = default;
    };
    struct MembershipApprovalMode {
        bool enabled = false;
        friend bool operator==(const MembershipApprovalMode&, const MembershipApprovalMode&) = default;
    };
    struct MembershipApprovalRequest {
        MembershipRequestMethod request_method = MembershipRequestMethod::InviteLink;
        std::optional<corvana_binary::Jid> parent_group_jid;
        friend bool operator==(const MembershipApprovalRequest&, const MembershipApprovalRequest&) = default;
    };
    struct CreatedMembershipRequests {
        MembershipRequestMethod request_method = MembershipRequestMethod::InviteLink;
        std::optional<corvana_binary::Jid> parent_group_jid;
        std::vector<ActionParticipant> requested_users;
        friend bool operator==(const CreatedMembershipRequests&, const CreatedMembershipRequests&) = default;
    };
    struct RevokedMembershipRequests {
        std::vector<corvana_binary::Jid> participant_jids;
        friend bool operator==(const RevokedMembershipRequests&, const RevokedMembershipRequests&) = default;
    };
    struct MemberAddMode {
        std::string mode;  // the raw text
        friend bool operator==(const MemberAddMode&, const MemberAddMode&) = default;
    };
    struct Invite {
        std::string code;
        friend bool operator==(const Invite&, const Invite&) = default;
    };
    struct GrowthLocked {
        std::uint32_t expiration = 0;
        std::string type;
        friend bool operator==(const GrowthLocked&, const GrowthLocked&) = default;
    };
    struct NodeCopy {  // create, created and revoked sub-group suggestions
        corvana_binary::Node node;
        friend bool operator==(const NodeCopy&, const NodeCopy&) = default;
    };
    struct Delete {
        std::optional<std::string> reason;
        friend bool operator==(const Delete&, const Delete&) = default;
    };
    struct Link {
        std::string link_type;
        corvana_binary::Node node;
        friend bool operator==(const Link&, const Link&) = default;
    };
    struct Unlink {
        std::string unlink_type;
        std::optional<std::string> unlink_reason;
        corvana_binary::Node node;
        friend bool operator==(const Unlink&, const Unlink&) = default;
    };
    struct LimitSharing {
        std::optional<std::uint32_t> trigger;
        friend bool operator==(const LimitSharing&, const LimitSharing&) = default;
    };
    struct ChangeNumber {
        std::optional<corvana_binary::Jid> jid;
        std::vector<corvana_binary::Jid> sub_group_suggestion_jids;
        friend bool operator==(const ChangeNumber&, const ChangeNumber&) = default;
    };
    using Payload =
        std::variant<std::monostate, Participants, Subject, Description, Locked, Ephemeral,
                     MembershipApprovalMode, MembershipApprovalRequest, CreatedMembershipRequests,
                     RevokedMembershipRequests, MemberAddMode, Invite, GrowthLocked, NodeCopy, Delete,
                     Link, Unlink, LimitSharing, ChangeNumber>;

    GroupNotificationKind kind;
    Payload payload;

    template <class T>
    const T* get() const {
        return std::get_if<T>(&payload);
    }
    friend bool operator==(const GroupNotificationAction&, const GroupNotificationAction&) = default;
};

namespace group_notification {
// One action per child in order; a "missing_participant_identification" child yields none and
// sets the flag (never clears it).
std::vector<GroupNotificationAction> parse_actions(std::span<const corvana_binary::NodeRef> children,
                                                   bool& missing_participant_identification);
}  // namespace group_notification

}  // namespace corvana_core
