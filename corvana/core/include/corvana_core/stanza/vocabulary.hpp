#pragma once

// The fixed vocabularies of the wire read into closed kinds. Every reader compares the whole text,
// byte for byte and case-sensitively; a vocabulary either fails on an unknown text with
// "unknown {Kind}: {text}" or keeps the text in an open kind.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "corvana_binary/node.hpp"
#include "corvana_core/iq/privacy_kinds.hpp"
#include "corvana_core/message_info.hpp"
#include "corvana_core/notification/notifications.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_core {

using corvana_runtime::Error;

// The tag of a top-level stanza.
enum class StanzaTag : std::uint8_t {
    Ack,
    Call,
    Chatstate,
    Error,
    Failure,
    Ib,
    Iq,
    Message,
    Notification,
    Presence,
    Receipt,
    Status,
    StreamError,  // "stream:error"
    Success,
    XmlStreamEnd,
};

// The tag of a call action child.
enum class CallActionTag : std::uint8_t {
    Offer,
    OfferNotice,
    Preaccept,
    Accept,
    Reject,
    Terminate,
    Transport,
    Relaylatency,
    Video,
    GroupUpdate,
    EncRekey,
    WaitingRoomUpdate,
    UserAction,
    ScreenShare,
};

// A feature a user-sync query asks about; the text is the tag of its child node.
enum class UsyncFeature : std::uint8_t {
    Document,
    Encrypt,
    EncryptBlist,
    EncryptContact,
    EncryptGroupGen2,
    EncryptImage,
    EncryptLocation,
    EncryptUrl,
    EncryptV2,
    Voip,
    MultiAgent,
};

// Whether a new member has been sent the group's history.
enum class GroupHistorySentState : std::uint8_t { HistoryNotSent, HistorySent, NoticeSent };

// The "type" of a notification stanza.
enum class NotificationType : std::uint8_t {
    AccountSync,
    Business,
    CompanionRegRefresh,
    Contacts,
    CrscContinuation,
    Devices,
    DigitalCommerceSubscription,
    DisappearingMode,
    Encrypt,
    MxUpdate,
    Hosted,
    LinkCodeCompanionReg,
    Mediaretry,
    Mex,
    Newsletter,
    PasskeyPrologueRequest,
    Pay,
    Picture,
    PrivacyToken,
    Psa,
    Registration,
    Server,
    ServerSync,
    Status,
    Groups,  // "w:gp2"
    Growth,  // "w:growth"
    Waffle,
};

// The type of a dirty-bit notice; any other text is kept.
struct DirtyType {
    enum class Known : std::uint8_t { AccountSync, Groups, SyncdAppState, NewsletterMetadata };
    struct Other {
        std::string text;
        friend bool operator==(const Other&, const Other&) = default;
    };
    std::variant<Known, Other> value;

    std::string_view text() const;
    friend bool operator==(const DirtyType&, const DirtyType&) = default;
};

// The name of a message stanza attribute the stanza parser keeps, one slot each.
enum class MessageAttr : std::uint8_t {
    Id,
    From,
    AddressingMode,
    Participant,
    ParticipantPn,
    ParticipantLid,
    Recipient,
    SenderPn,
    SenderLid,
    Category,
    Type,
    ServerId,
    Offline,
    Sts,
    VerifiedLevel,
    VerifiedName,
    PeerRecipientPn,
    Notify,
    T,
    Edit,
};

// The "mediatype" of an incoming message's <enc> child; any other text is kept.
struct EncMediaType {
    enum class Known : std::uint8_t {
        Image,
        Video,
        Ptv,
        Audio,
        Ptt,
        Location,
        Vcard,
        Document,
        Url,
        Call,
        Gif,
        Future,
        ContactArray,
        Livelocation,
        ProfilePic,
        Sticker,
        StickerPack,
        Hsm,
        ProductImage,
        Template,
        MdAppState,
        MdHistorySync,
        List,
        ListResponse,
        Button,
        ButtonResponse,
        Order,
        Product,
        NativeFlowResponse,
        GroupHistory,
    };
    struct Other {
        std::string text;
        friend bool operator==(const Other&, const Other&) = default;
    };
    std::variant<Known, Other> value;

    std::string_view text() const;
    friend bool operator==(const EncMediaType&, const EncMediaType&) = default;
};

// The tag of a child of an <ib> stanza. "unknown" is a kind of its own.
enum class InfoBulletinType : std::uint8_t {
    Dirty,
    EdgeRouting,
    Offline,
    OfflinePreview,
    Tos,
    ThreadMetadata,
    ClientExpiration,
    PriorityOfflineComplete,
    RecoveryNonce,
    Unknown,
};

// The kind of a child of a group node in a group notification or answer; any other tag is kept.
struct GroupNotificationKind {
    enum class Known : std::uint8_t {
        Add,
        Remove,
        Promote,
        Demote,
        Modify,
        Subject,
        Description,
        Locked,
        Unlocked,
        Announcement,
        NotAnnouncement,
        Ephemeral,  // "ephemeral" and "not_ephemeral"
        MembershipApprovalMode,
        MembershipApprovalRequest,
        CreatedMembershipRequests,
        RevokedMembershipRequests,
        MemberAddMode,
        NoFrequentlyForwarded,
        FrequentlyForwardedOk,
        Invite,
        Revoke,
        GrowthLocked,
        GrowthUnlocked,
        Create,
        Delete,
        Link,
        Unlink,
        LinkedGroupPromote,
        LinkedGroupDemote,
        Suspended,
        Unsuspended,
        AutoAddDisabled,
        IsCapiHostedGroup,
        GroupSafetyCheck,
        LimitSharingEnabled,
        AllowAdminReports,
        NotAllowAdminReports,
        Reports,
        AllowNonAdminSubGroupCreation,
        NotAllowNonAdminSubGroupCreation,
        CreatedSubGroupSuggestion,
        RevokedSubGroupSuggestions,
        ChangeNumber,
    };
    struct Other {
        std::string tag;
        friend bool operator==(const Other&, const Other&) = default;
    };
    std::variant<Known, Other> value;

    const Known* known() const { return std::get_if<Known>(&value); }
    friend bool operator==(const GroupNotificationKind&, const GroupNotificationKind&) = default;
};

// The <audio> element of a call offer.
struct AudioEncoding {
    std::string enc;
    std::uint32_t rate = 0;
    friend bool operator==(const AudioEncoding&, const AudioEncoding&) = default;
};

namespace stanza_tag {
std::expected<StanzaTag, Error> from_str(std::string_view text);
std::string_view name(StanzaTag tag);
}  // namespace stanza_tag

namespace call_action_tag {
std::expected<CallActionTag, Error> from_str(std::string_view text);
std::string_view name(CallActionTag tag);
}  // namespace call_action_tag

namespace usync_feature {
std::expected<UsyncFeature, Error> from_str(std::string_view text);
std::string_view name(UsyncFeature feature);
}  // namespace usync_feature

namespace poll_type {
// "creation", "quiz_creation", "vote", "result_snapshot", "edit".
std::expected<PollType, Error> from_str(std::string_view text);
}  // namespace poll_type

namespace group_history_sent_state {
// "HISTORY_NOT_SENT", "HISTORY_SENT", "NOTICE_SENT".
std::expected<GroupHistorySentState, Error> from_str(std::string_view text);
std::string_view name(GroupHistorySentState state);
}  // namespace group_history_sent_state

namespace notification_type {
// The empty text fails too.
std::expected<NotificationType, Error> from_name(std::string_view text);
std::string_view name(NotificationType type);
}  // namespace notification_type

namespace dirty_type {
// Never fails: an unknown text is kept.
DirtyType from_name(std::string_view text);
}  // namespace dirty_type

namespace business_update_kind {
// "remove_jid", ..., "subscriptions", "unknown".
std::string_view name(BusinessUpdateKind kind);
}  // namespace business_update_kind

namespace messages {
// The "type" of a message stanza; never fails: an unknown text is kept.
inline MessageStanzaType parse_type_attr(std::string_view text) { return MessageStanzaType::from_text(text); }
// The slot of a message stanza attribute; else "unknown MessageAttr: {name}".
std::expected<MessageAttr, Error> attr_kind(std::string_view name);
// Never fails: an unknown text is kept.
EncMediaType parse_media_type(std::string_view text);
}  // namespace messages

namespace ib {
std::expected<InfoBulletinType, Error> child_kind(std::string_view tag);
}  // namespace ib

namespace group_notification {
// Never fails: a tag that names no kind is kept.
GroupNotificationKind kind_from_tag(std::string_view tag);
std::string_view name(GroupNotificationKind::Known kind);
}  // namespace group_notification

namespace groups {
// The same vocabulary as `group_notification::kind_from_tag`.
inline GroupNotificationKind notification_child_kind(std::string_view tag) {
    return group_notification::kind_from_tag(tag);
}
}  // namespace groups

namespace voip {
// The call-state kind 0 to 13 of a call action's "state" code: 0 to 11 are themselves, 20 is 12,
// every other code 13.
std::uint8_t map_code(std::uint32_t code);
// "enc" is required; "rate" must be a number below 2^32.
std::expected<AudioEncoding, Error> parse_audio_enc(const corvana_binary::NodeRef& audio);
// The next "audio" child from `pos`, read by `parse_audio_enc`; none at the end.
std::optional<std::expected<AudioEncoding, Error>> next_audio_enc(std::span<const corvana_binary::NodeRef> children,
                                                                  std::size_t& pos);
}  // namespace voip

}  // namespace corvana_core
