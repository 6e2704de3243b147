#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/core.h>

#include "corvana_binary/bytes.hpp"
#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_transport/transport.hpp"

#include "corvana_core/errors/app_state.hpp"
#include "corvana_core/errors/connect_failure.hpp"
#include "corvana_core/message_info.hpp"
#include "corvana_core/notification/device_notification_type.hpp"
#include "corvana_core/stanza/chat_state.hpp"
#include "corvana_core/stanza/receipt_type.hpp"

namespace corvana_proto {
struct SyncActionValue_CallLogAction_CallLogRecord;
struct SyncActionValue_ArchiveChatAction;
struct SyncActionValue_ClearChatAction;
struct SyncActionValue_ContactAction;
struct SyncActionValue_DeleteChatAction;
struct SyncActionValue_DeleteMessageForMeAction;
struct SyncActionValue_FavoritesAction;
struct SyncActionValue_LabelAssociationAction;
struct SyncActionValue_LabelEditAction;
struct SyncActionValue_LockChatAction;
struct SyncActionValue_MarkChatAsReadAction;
struct SyncActionValue_MuteAction;
struct SyncActionValue_PinAction;
struct SyncActionValue_QuickReplyAction;
struct SyncActionValue_RemoveRecentStickerAction;
struct SyncActionValue_StarAction;
struct SyncActionValue_StickerAction;
struct SyncActionValue_UserStatusMuteAction;
struct HistorySync;
struct Message;
}  // namespace corvana_proto

namespace corvana_core {

// Every kind of event the client reports, by its fixed kind number. Handlers subscribe to kinds
// through `KindMask`, so the numbers never change.
enum class EventKind : std::uint8_t {
    Connected = 0,
    Disconnected = 1,
    PairSuccess = 2,
    PairError = 3,
    LoggedOut = 4,
    PairingQrCode = 5,
    PairingCode = 6,
    PairingCodeExpired = 7,
    Spare8 = 8,
    ClientOutdated = 9,
    Message = 10,
    Receipt = 11,
    UndecryptableMessage = 12,
    Notification = 13,
    ChatPresence = 14,
    Presence = 15,
    PictureUpdate = 16,
    AboutUpdate = 17,
    ContactNumberChanged = 18,
    LidMappingUpdate = 19,
    ContactsChanged = 20,
    GroupUpdate = 21,
    ContactUpdate = 22,
    CallUpdate = 23,
    CallTerminated = 24,
    CallOutcome = 25,
    Spare26 = 26,
    SelfPushNameUpdated = 27,
    PinUpdate = 28,
    MuteUpdate = 29,
    ArchiveUpdate = 30,
    StarUpdate = 31,
    MarkChatAsReadUpdate = 32,
    DeleteChatUpdate = 33,
    ClearChatUpdate = 34,
    UserStatusMuteUpdate = 35,
    DeleteMessageForMeUpdate = 36,
    LabelEditUpdate = 37,
    LabelAssociationUpdate = 38,
    HistorySync = 39,
    OfflineSyncPreview = 40,
    OfflineSyncCompleted = 41,
    DirtyNotification = 42,
    DeviceListUpdate = 43,
    IdentityChange = 44,
    ProfileNotification = 45,
    StreamReplaced = 46,
    TemporaryBan = 47,
    ConnectFailure = 48,
    StreamError = 49,
    DisappearingModeChanged = 50,
    NewsletterLiveUpdate = 51,
    RawNode = 52,
    MexNotification = 53,
    Spare54 = 54,
    Spare55 = 55,
    Spare56 = 56,
    MessageNack = 57,
    PairingQrExpired = 58,
    PairingCodeFailed = 59,
    AppStateSyncReport = 60,
    SecretMessageNotice = 61,
    FrameSent = 62,
    MessageLabelAssociationUpdate = 63,
    QuickReplyUpdate = 64,
    DisableLinkPreviewsUpdate = 65,
    ContactRemoved = 66,
    DecryptFailure = 67,
    CallLogSync = 68,
    ClientExpiration = 69,
    OfflineSyncProgress = 70,
    LockChatUpdate = 71,
    FavoriteStickerUpdate = 72,
    RemoveRecentStickerUpdate = 73,
    FavoritesUpdate = 74,
};

inline constexpr std::size_t event_kind_count = 75;

// The kind's name as the system prints it, e.g. "MuteUpdate".
std::string_view event_kind_name(EventKind kind);

// The payload of each kind. The component that emits a kind fills its record; a record without
// fields carries nothing beyond its kind until its emitter gives it some.
namespace event {

using SharedNode = std::shared_ptr<const corvana_binary::Node>;
using UtcMillis = std::chrono::sys_time<std::chrono::milliseconds>;

// The message an app-state action is about.
struct ActionMessageKey {
    corvana_binary::Jid chat;
    std::optional<corvana_binary::Jid> sender;
    std::string id;
    bool from_me = false;
};

// The shape every app-state update shares: whom it is about, when the mutation happened, the
// decoded action record and the flag the app-state sync passes with every mutation of a batch.
template <class Action>
struct AppStateUpdate {
    corvana_binary::Jid jid;
    // Set for the actions on one message: star, delete-for-me and message labels.
    std::optional<ActionMessageKey> message;
    UtcMillis timestamp{};
    std::shared_ptr<const Action> action;
    bool from_full_sync = false;
};

// Who linked, or failed to link, in a pair-success stanza.
struct PairedIdentity {
    corvana_binary::Jid id;
    corvana_binary::Jid lid;
    std::string business_name;
    std::string platform;
};

struct Connected {};
struct Disconnected {
    corvana_transport::TransportClose reason;
};
struct PairSuccess {
    PairedIdentity identity;
};
struct PairError {
    PairedIdentity identity;
    std::string error;
};
// The texts a refused login may carry for the user.
struct LogoutMessage {
    std::optional<std::string> header;
    std::optional<std::string> subtext;
    std::optional<std::string> locale;
    friend bool operator==(const LogoutMessage&, const LogoutMessage&) = default;
};
struct LoggedOutInfo {
    // Absent when the link ended on this side (logout) rather than by a stanza's reason.
    std::optional<ConnectFailureReason> reason;
    // True when the stanza came while connecting, before login completed.
    bool on_connect = false;
    SharedNode stanza;
    std::optional<LogoutMessage> message;
};
struct LoggedOut {
    std::shared_ptr<const LoggedOutInfo> info;
};
struct PairingQrCode {
    std::string code;
    std::chrono::milliseconds time_left{0};
};
struct PairingCode {
    std::string code;
    std::chrono::milliseconds valid_for{0};
};
struct PairingCodeExpired {
    bool force_manual = false;
};
struct Spare8 {};
struct ClientOutdated {};
struct Message {
    std::shared_ptr<const corvana_proto::Message> message;  // the top-level message
    MessageInfo info;
};
struct Receipt {
    std::vector<std::string> message_ids;
    corvana_binary::Jid chat;
    corvana_binary::Jid sender;
    ReceiptType type;
    std::int64_t timestamp = 0;  // seconds since the Unix epoch
};
struct UndecryptableMessage {
    MessageInfo info;
    // The sender said the content is unavailable rather than undecryptable (e.g. view-once).
    bool is_unavailable = false;
};
struct Notification {
    SharedNode node;
};
// Own echoes are never reported.
using ChatPresence = ChatstateStanza;
struct Presence {
    corvana_binary::Jid from;
    bool unavailable = false;
    // The stanza's "last" as sent, when present.
    std::optional<std::string> last;
};
struct PictureUpdate {
    corvana_binary::Jid jid;
    std::optional<corvana_binary::Jid> author;
    bool removed = false;
    std::optional<std::string> picture_id;
    std::int64_t timestamp = 0;
};
struct AboutUpdate {
    corvana_binary::Jid jid;
    std::string status;
    std::int64_t timestamp = 0;
};
struct ContactNumberChanged {
    corvana_binary::Jid old_jid;
    corvana_binary::Jid new_jid;
    std::optional<corvana_binary::Jid> old_lid;
    std::optional<corvana_binary::Jid> new_lid;
    std::int64_t timestamp = 0;
};
struct LidMappingUpdate {
    corvana_binary::Jid lid;
    corvana_binary::Jid pn;
};
struct ContactsChanged {
    SharedNode node;
};
struct GroupUpdate {
    corvana_binary::Jid group;
    std::optional<corvana_binary::Jid> participant;
    std::optional<corvana_binary::Jid> participant_pn;
    std::int64_t timestamp = 0;
    bool lid_addressing = false;
    // The notification as it came; its actions are read from it.
    SharedNode node;
};
struct ContactUpdate : AppStateUpdate<corvana_proto::SyncActionValue_ContactAction> {};
struct CallUpdate {};
struct CallTerminated {};
struct CallOutcome {};
struct Spare26 {};
struct SelfPushNameUpdated {
    bool from_server = false;
    std::string old_name;
    std::string new_name;
};
struct PinUpdate : AppStateUpdate<corvana_proto::SyncActionValue_PinAction> {};
struct MuteUpdate : AppStateUpdate<corvana_proto::SyncActionValue_MuteAction> {};
struct ArchiveUpdate : AppStateUpdate<corvana_proto::SyncActionValue_ArchiveChatAction> {};
struct StarUpdate : AppStateUpdate<corvana_proto::SyncActionValue_StarAction> {};
struct MarkChatAsReadUpdate : AppStateUpdate<corvana_proto::SyncActionValue_MarkChatAsReadAction> {};
struct DeleteChatUpdate : AppStateUpdate<corvana_proto::SyncActionValue_DeleteChatAction> {};
struct ClearChatUpdate : AppStateUpdate<corvana_proto::SyncActionValue_ClearChatAction> {};
struct UserStatusMuteUpdate : AppStateUpdate<corvana_proto::SyncActionValue_UserStatusMuteAction> {};
struct DeleteMessageForMeUpdate
    : AppStateUpdate<corvana_proto::SyncActionValue_DeleteMessageForMeAction> {};
struct LabelEditUpdate : AppStateUpdate<corvana_proto::SyncActionValue_LabelEditAction> {
    std::string label_id;
};
struct LabelAssociationUpdate
    : AppStateUpdate<corvana_proto::SyncActionValue_LabelAssociationAction> {
    std::string label_id;
};
struct HistorySync {
    std::shared_ptr<const corvana_proto::HistorySync> data;
};
struct OfflineSyncPreview {
    std::int32_t total = 0;
    std::int32_t app_data_changes = 0;
    std::int32_t messages = 0;
    std::int32_t notifications = 0;
    std::int32_t receipts = 0;
};
struct OfflineSyncCompleted {
    std::int32_t count = 0;
};
struct DirtyNotification {
    std::string type;
    std::int64_t timestamp = 0;
};
// A "devices" notification as received, whatever patching it led to.
struct DeviceListUpdate {
    struct Device {
        std::uint32_t device = 0;
        std::optional<std::uint32_t> key_index;
        friend bool operator==(const Device&, const Device&) = default;
    };
    struct KeyIndexList {
        std::optional<std::vector<std::uint8_t>> signed_list;
        std::int64_t ts = 0;
        friend bool operator==(const KeyIndexList&, const KeyIndexList&) = default;
    };
    corvana_binary::Jid jid;
    std::optional<corvana_binary::Jid> lid;
    DeviceNotificationType kind = DeviceNotificationType::Update;
    std::vector<Device> devices;
    std::optional<KeyIndexList> key_index_list;
    std::optional<std::string> contact_hash;
};
struct IdentityChange {
    corvana_binary::Jid jid;
    std::int64_t timestamp = 0;
    // Learnt from a device list rather than announced by the server.
    bool implicit = false;
};
struct ProfileNotification {
    corvana_binary::Jid jid;
    SharedNode node;
};
struct StreamReplaced {};
struct TemporaryBan {
    std::int32_t code = 0;
    UtcMillis ends_at{};
};
struct ConnectFailure {
    ConnectFailureReason reason = ConnectFailureReason::Kind::Generic;
    std::optional<std::string> message;
    SharedNode node;
};
struct StreamError {
    std::string code;
    SharedNode node;
};
struct DisappearingModeChanged {
    corvana_binary::Jid from;
    std::uint32_t duration_seconds = 0;
    std::int64_t timestamp = 0;  // the notification's "t"
};
struct NewsletterLiveUpdate {
    corvana_binary::Jid newsletter;
    SharedNode node;
};
struct RawNode {
    SharedNode node;
};
struct MexNotification {
    std::string operation_name;
    SharedNode node;
};
struct Spare54 {};
struct Spare55 {};
struct Spare56 {};
struct MessageNack {
    std::string message_id;
    corvana_binary::Jid to;
    std::uint16_t code = 0;
};
struct PairingQrExpired {
    // True when no pairing code is outstanding either, so the connection is about to end.
    bool disconnecting = false;
};
// --- h29p: why the server refused a pairing-code request ---
struct PairCodeFailureReason {
    enum class Kind : std::uint32_t {
        BadRequest,
        Forbidden,
        RateOverlimit,
        FeatureNotAvailable,
        InternalServerError,
        Other,
    };
    Kind kind = Kind::Other;
    std::uint16_t code = 0;  // Other: the server's code
    friend bool operator==(const PairCodeFailureReason&, const PairCodeFailureReason&) = default;
};
// --- end h29p ---
struct PairingCodeFailed {
    std::string error;
    // From the first server error behind the failure, when there is one.
    std::optional<PairCodeFailureReason> reason;
    std::optional<std::chrono::seconds> backoff;
};
// The app-state collections of one sync round by outcome; the retry path fills `retried` only.
struct AppStateSyncReport {
    std::vector<AppStateCollection> synced;
    std::vector<AppStateCollection> retried;
    std::vector<AppStateCollection> failed;
    bool connected_reported = false;
};
// "critical_block", ..., "unknown": the text under which a report names a collection.
std::string_view app_state_collection_text(AppStateCollection collection);
struct SecretMessageNotice {
    MessageInfo info;
};
// A frame as it was before sealing, after the write that carried it.
struct FrameSent {
    corvana_binary::SharedBytes plaintext;
};
struct MessageLabelAssociationUpdate
    : AppStateUpdate<corvana_proto::SyncActionValue_LabelAssociationAction> {
    std::string label_id;
};
struct QuickReplyUpdate : AppStateUpdate<corvana_proto::SyncActionValue_QuickReplyAction> {};
// The link-preview privacy setting, from app-state sync.
struct DisableLinkPreviewsUpdate {
    bool disabled = false;
    // When the setting changed, in milliseconds since the Unix epoch; 0 when the mutation did
    // not say.
    std::int64_t timestamp = 0;
    // The app-state processing's flag, as it handed it to its handlers.
    bool sync_flag = false;
};
struct ContactRemoved : AppStateUpdate<corvana_proto::SyncActionValue_ContactAction> {};
struct DecryptFailure {
    std::string message_id;
    corvana_binary::Jid chat;
    corvana_binary::Jid sender;
    // "pkmsg", "msg", "skmsg" or "msmsg" when one encrypted part failed.
    std::optional<std::string> encryption_type;
    std::uint8_t code = 0;
};
// One entry of the call history, from app-state sync.
struct CallLogSync {
    std::shared_ptr<const corvana_proto::SyncActionValue_CallLogAction_CallLogRecord> record;
    std::string call_id;
    corvana_binary::Jid creator;
    // The creator is this account's phone-number address or LID, on any device.
    bool creator_is_self = false;
    std::chrono::sys_time<std::chrono::milliseconds> time{};
    // The app-state processing's flag, as it handed it to its handlers.
    bool sync_flag = false;
};
struct ClientExpiration {
    // None when the server withdrew the deadline.
    std::optional<std::int64_t> expires_at;
    std::array<std::uint32_t, 3> version{};
};
struct OfflineSyncProgress {
    std::int32_t processed = 0;
    std::int32_t total = 0;
};
struct LockChatUpdate : AppStateUpdate<corvana_proto::SyncActionValue_LockChatAction> {};
struct FavoriteStickerUpdate : AppStateUpdate<corvana_proto::SyncActionValue_StickerAction> {};
struct RemoveRecentStickerUpdate
    : AppStateUpdate<corvana_proto::SyncActionValue_RemoveRecentStickerAction> {};
struct FavoritesUpdate : AppStateUpdate<corvana_proto::SyncActionValue_FavoritesAction> {};

}  // namespace event

// One thing the client reports. The alternatives are declared in kind order.
struct ClientEvent {
    using Payload = std::variant<
        event::Connected, event::Disconnected, event::PairSuccess, event::PairError,
        event::LoggedOut, event::PairingQrCode, event::PairingCode, event::PairingCodeExpired,
        event::Spare8, event::ClientOutdated, event::Message, event::Receipt,
        event::UndecryptableMessage, event::Notification, event::ChatPresence, event::Presence,
        event::PictureUpdate, event::AboutUpdate, event::ContactNumberChanged,
        event::LidMappingUpdate, event::ContactsChanged, event::GroupUpdate, event::ContactUpdate,
        event::CallUpdate, event::CallTerminated, event::CallOutcome, event::Spare26,
        event::SelfPushNameUpdated, event::PinUpdate, event::MuteUpdate, event::ArchiveUpdate,
        event::StarUpdate, event::MarkChatAsReadUpdate, event::DeleteChatUpdate,
        event::ClearChatUpdate, event::UserStatusMuteUpdate, event::DeleteMessageForMeUpdate,
        event::LabelEditUpdate, event::LabelAssociationUpdate, event::HistorySync,
        event::OfflineSyncPreview, event::OfflineSyncCompleted, event::DirtyNotification,
        event::DeviceListUpdate, event::IdentityChange, event::ProfileNotification,
        event::StreamReplaced, event::TemporaryBan, event::ConnectFailure, event::StreamError,
        event::DisappearingModeChanged, event::NewsletterLiveUpdate, event::RawNode,
        event::MexNotification, event::Spare54, event::Spare55, event::Spare56,
        event::MessageNack, event::PairingQrExpired, event::PairingCodeFailed,
        event::AppStateSyncReport, event::SecretMessageNotice, event::FrameSent,
        event::MessageLabelAssociationUpdate, event::QuickReplyUpdate,
        event::DisableLinkPreviewsUpdate, event::ContactRemoved, event::DecryptFailure,
        event::CallLogSync, event::ClientExpiration, event::OfflineSyncProgress,
        event::LockChatUpdate, event::FavoriteStickerUpdate, event::RemoveRecentStickerUpdate,
        event::FavoritesUpdate>;

    Payload payload;

    // The kind number, 0 to 74.
    std::uint8_t kind_index() const { return static_cast<std::uint8_t>(payload.index()); }
    EventKind kind() const { return static_cast<EventKind>(kind_index()); }

    // For logs: the kind's name with its plain fields. Codes, keys and frames show only their
    // lengths, so a logged event never carries a secret or a whole frame.
    std::string debug_string() const;
};

static_assert(std::variant_size_v<ClientEvent::Payload> == event_kind_count);

// A set of event kinds: bit k of the 128-bit number stands for kind k, kinds 0 to 63 in `low`,
// 64 and up in `high`.
struct KindMask {
    std::uint64_t low = 0;
    std::uint64_t high = 0;

    static constexpr KindMask of(std::initializer_list<EventKind> kinds) {
        KindMask mask;
        for (EventKind kind : kinds) mask = mask | single(static_cast<std::uint8_t>(kind));
        return mask;
    }
    static constexpr KindMask all() {
        return {~std::uint64_t{0}, (std::uint64_t{1} << (event_kind_count - 64)) - 1};
    }
    static constexpr KindMask single(std::uint8_t kind) {
        return kind < 64 ? KindMask{std::uint64_t{1} << kind, 0}
                         : KindMask{0, std::uint64_t{1} << (kind - 64)};
    }

    constexpr bool has(std::uint8_t kind) const {
        return kind < 64 ? (low >> kind & 1) != 0 : (high >> (kind - 64) & 1) != 0;
    }
    constexpr bool empty() const { return low == 0 && high == 0; }

    friend constexpr KindMask operator|(KindMask a, KindMask b) {
        return {a.low | b.low, a.high | b.high};
    }
    friend constexpr bool operator==(KindMask, KindMask) = default;
};

}  // namespace corvana_core

template <>
struct fmt::formatter<corvana_core::ClientEvent> : fmt::formatter<std::string_view> {
    auto format(const corvana_core::ClientEvent& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.debug_string(), ctx);
    }
};
