#include "corvana_core/events/client_event.hpp"

#include <fmt/format.h>

#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/overloaded.hpp"

namespace corvana_core {

namespace {

constexpr std::array<std::string_view, event_kind_count> kind_names = {
    "Connected",
    "Disconnected",
    "PairSuccess",
    "PairError",
    "LoggedOut",
    "PairingQrCode",
    "PairingCode",
    "PairingCodeExpired",
    "Spare8",
    "ClientOutdated",
    "Message",
    "Receipt",
    "UndecryptableMessage",
    "Notification",
    "ChatPresence",
    "Presence",
    "PictureUpdate",
    "AboutUpdate",
    "ContactNumberChanged",
    "LidMappingUpdate",
    "ContactsChanged",
    "GroupUpdate",
    "ContactUpdate",
    "CallUpdate",
    "CallTerminated",
    "CallOutcome",
    "Spare26",
    "SelfPushNameUpdated",
    "PinUpdate",
    "MuteUpdate",
    "ArchiveUpdate",
    "StarUpdate",
    "MarkChatAsReadUpdate",
    "DeleteChatUpdate",
    "ClearChatUpdate",
    "UserStatusMuteUpdate",
    "DeleteMessageForMeUpdate",
    "LabelEditUpdate",
    "LabelAssociationUpdate",
    "HistorySync",
    "OfflineSyncPreview",
    "OfflineSyncCompleted",
    "DirtyNotification",
    "DeviceListUpdate",
    "IdentityChange",
    "ProfileNotification",
    "StreamReplaced",
    "TemporaryBan",
    "ConnectFailure",
    "StreamError",
    "DisappearingModeChanged",
    "NewsletterLiveUpdate",
    "RawNode",
    "MexNotification",
    "Spare54",
    "Spare55",
    "Spare56",
    "MessageNack",
    "PairingQrExpired",
    "PairingCodeFailed",
    "AppStateSyncReport",
    "SecretMessageNotice",
    "FrameSent",
    "MessageLabelAssociationUpdate",
    "QuickReplyUpdate",
    "DisableLinkPreviewsUpdate",
    "ContactRemoved",
    "DecryptFailure",
    "CallLogSync",
    "ClientExpiration",
    "OfflineSyncProgress",
    "LockChatUpdate",
    "FavoriteStickerUpdate",
    "RemoveRecentStickerUpdate",
    "FavoritesUpdate",
};

}  // namespace

std::string_view event_kind_name(EventKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < kind_names.size() ? kind_names[index] : std::string_view("Unknown");
}

namespace event {

std::string_view app_state_collection_text(AppStateCollection collection) {
    switch (collection) {
        case AppStateCollection::CriticalBlock: return "critical_block";
        case AppStateCollection::CriticalUnblockLow: return "critical_unblock_low";
        case AppStateCollection::RegularLow: return "regular_low";
        case AppStateCollection::RegularHigh: return "regular_high";
        case AppStateCollection::Regular: return "regular";
        case AppStateCollection::Unknown: break;
    }
    return "unknown";
}

}  // namespace event

std::string ClientEvent::debug_string() const {
    const std::string_view name = event_kind_name(kind());
    const auto ms = [](std::chrono::milliseconds d) {
        return corvana_runtime::debug_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
    };
    return std::visit(
        corvana_runtime::Overloaded{
            [&](const event::FrameSent& e) {
                return fmt::format("{} {{ plaintext: <{} bytes> }}", name,
                                   e.plaintext.size());
            },
            [&](const event::PairingCode& e) {
                return fmt::format("{} {{ code: <{} bytes>, valid_for: {} }}", name, e.code.size(),
                                   ms(e.valid_for));
            },
            [&](const event::PairingQrCode& e) {
                return fmt::format("{} {{ code: <{} bytes>, time_left: {} }}", name, e.code.size(),
                                   ms(e.time_left));
            },
            [&](const event::PairingQrExpired& e) {
                return fmt::format("{} {{ disconnecting: {} }}", name, e.disconnecting);
            },
            [&](const event::PairingCodeExpired& e) {
                return fmt::format("{} {{ force_manual: {} }}", name, e.force_manual);
            },
            [&](const event::Disconnected& e) {
                return fmt::format("{} {{ reason: {} }}", name, e.reason.debug_string());
            },
            [&](const event::ConnectFailure& e) {
                return fmt::format("{} {{ reason: {} }}", name, e.reason.debug_string());
            },
            [&](const auto&) { return std::string(name); },
        },
        payload);
}

}  // namespace corvana_core
