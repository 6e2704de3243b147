#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "corvana_binary/bytes.hpp"
#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/message_info.hpp"
#include "corvana_transport/transport.hpp"

namespace corvana_proto {
struct SyncActionValue_CallLogAction_CallLogRecord;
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

struct Connected {};
struct Disconnected {
    corvana_transport::TransportClose reason;
};
struct PairSuccess {};
struct PairError {};
struct LoggedOut {};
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
struct Receipt {};
struct UndecryptableMessage {};
struct Notification {
    SharedNode node;
};
struct ChatPresence {};
struct Presence {};
struct PictureUpdate {};
struct AboutUpdate {};
struct ContactNumberChanged {};
struct LidMappingUpdate {};
struct ContactsChanged {};
struct GroupUpdate {};
struct ContactUpdate {};
struct CallUpdate {};
struct CallTerminated {};
struct CallOutcome {};
struct Spare26 {};
struct SelfPushNameUpdated {};
struct PinUpdate {};
struct MuteUpdate {};
struct ArchiveUpdate {};
struct StarUpdate {};
struct MarkChatAsReadUpdate {};
struct DeleteChatUpdate {};
struct ClearChatUpdate {};
struct UserStatusMuteUpdate {};
struct DeleteMessageForMeUpdate {};
struct LabelEditUpdate {};
struct LabelAssociationUpdate {};
struct HistorySync {};
struct OfflineSyncPreview {};
struct OfflineSyncCompleted {};
struct DirtyNotification {};
struct DeviceListUpdate {};
struct IdentityChange {};
struct ProfileNotification {};
struct StreamReplaced {};
struct TemporaryBan {};
struct ConnectFailure {};
struct StreamError {};
struct DisappearingModeChanged {};
struct NewsletterLiveUpdate {};
struct RawNode {
    SharedNode node;
};
struct MexNotification {};
struct Spare54 {};
struct Spare55 {};
struct Spare56 {};
struct MessageNack {};
struct PairingQrExpired {};
struct PairingCodeFailed {
    std::string error;
};
struct AppStateSyncReport {};
struct SecretMessageNotice {};
// A frame as it was before sealing, after the write that carried it.
struct FrameSent {
    corvana_binary::SharedBytes plaintext;
};
struct MessageLabelAssociationUpdate {};
struct QuickReplyUpdate {};
// The link-preview privacy setting, from app-state sync.
struct DisableLinkPreviewsUpdate {
    bool disabled = false;
    // When the setting changed, in milliseconds since the Unix epoch; 0 when the mutation did
    // not say.
    std::int64_t timestamp = 0;
    // The app-state processing's flag, as it handed it to its handlers.
    bool sync_flag = false;
};
struct ContactRemoved {};
struct DecryptFailure {};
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
struct ClientExpiration {};
struct OfflineSyncProgress {};
struct LockChatUpdate {};
struct FavoriteStickerUpdate {};
struct RemoveRecentStickerUpdate {};
struct FavoritesUpdate {};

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
