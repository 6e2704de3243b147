#include "corvana_core/appstate/mutation_labels.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "corvana_binary/jid.hpp"
#include "corvana_runtime/fatal.hpp"
#include "corvana_signal/rng.hpp"
#include "utf8_decode.hpp"

namespace corvana_core {

namespace {

// The service's action names, sorted for binary search.
constexpr auto known_actions = [] {
    std::array<std::string_view, 69> names = {
        "nux",
        "pin",
        "lock",
        "mute",
        "star",
        "pin_v1",
        "archive",
        "contact",
        "call_log",
        "sentinel",
        "clearChat",
        "favorites",
        "label_jid",
        "note_edit",
        "deleteChat",
        "label_edit",
        "shareOwnPn",
        "thread_pin",
        "deviceAgent",
        "lid_contact",
        "out_contact",
        "payment_tos",
        "quick_reply",
        "time_format",
        "payment_info",
        "pnForLidChat",
        "customer_data",
        "label_sublist",
        "nct_salt_sync",
        "settings_sync",
        "label_message",
        "markChatAsRead",
        "setting_locale",
        "status_privacy",
        "userStatusMute",
        "favoriteSticker",
        "primary_feature",
        "primary_version",
        "ai_thread_delete",
        "ai_thread_rename",
        "label_reordering",
        "marketingMessage",
        "setting_chatLock",
        "setting_pushName",
        "wasa_root_secret",
        "external_web_beta",
        "mark_chat_as_read",
        "deleteMessageForMe",
        "agentChatAssignment",
        "bot_welcome_request",
        "removeRecentSticker",
        "avatar_updated_action",
        "biz_ai_settings_nudge",
        "setting_relayAllCalls",
        "subscriptions_sync_v2",
        "custom_payment_methods",
        "setting_unarchiveChats",
        "business_broadcast_list",
        "merchant_payment_partner",
        "marketingMessageBroadcast",
        "waffle_account_link_state",
        "ctrvPerCustomerDataSharing",
        "interactive_message_action",
        "android_unsupported_actions",
        "business_broadcast_campaign",
        "setting_disableLinkPreviews",
        "agentChatAssignmentOpenedStatus",
        "detected_outcomes_status_action",
        "business_broadcast_insights_sync",
    };
    std::sort(names.begin(), names.end());
    return names;
}();
// An entry left out of the list above would sort first as an empty name.
static_assert(!known_actions.front().empty());

constexpr std::size_t max_name_chars = 48;
constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view ellipsis = "\xE2\x80\xA6";     // U+2026

// Characters that could hide or reorder what a log line shows.
bool must_replace(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x206F);
}

std::string sanitized(std::string_view name) {
    std::string out;
    out.reserve(std::min(name.size(), max_name_chars * 4) + ellipsis.size());
    std::size_t chars = 0;
    while (!name.empty()) {
        if (chars == max_name_chars) {
            out.append(ellipsis);
            break;
        }
        const auto [length, value] = detail::next_char(name);
        if (value == detail::replacement_char || must_replace(value))
            out.append(replacement);
        else
            out.append(name.substr(0, length));
        name.remove_prefix(length);
        ++chars;
    }
    return out;
}

// Drawn once per process, so tags compare within a run and mean nothing after it.
const std::array<std::uint8_t, 32>& tag_key() {
    static const std::array<std::uint8_t, 32> key = [] {
        std::array<std::uint8_t, 32> bytes{};
        corvana_signal::system_rng().fill(bytes);
        return bytes;
    }();
    return key;
}

std::string opaque_tag(std::string_view text) {
    const auto& key = tag_key();
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data(),
             &length) == nullptr)
        corvana_runtime::fatal("HMAC-SHA256 failed");
    std::string out = "id#";
    for (std::size_t i = 0; i < 8; ++i)
        fmt::format_to(std::back_inserter(out), "{:02x}", digest[i]);
    return out;
}

}  // namespace

namespace appstate {

bool AppStateAction::is_known(std::string_view action) {
    return std::binary_search(known_actions.begin(), known_actions.end(), action);
}

std::string AppStateAction::name(std::string_view action, const MutationOutcome& outcome) {
    if (action.empty()) return "<no-command>";
    if (!outcome.claimed() && !is_known(action)) return "unknown=" + opaque_tag(action);
    return sanitized(action);
}

std::optional<ChatActionLabel> ChatActionKind::name(const DecodedMutation& mutation) {
    if (!mutation.value) return std::nullopt;
    const SyncActionValue& value = *mutation.value;
    const std::string_view action = mutation.action_name();

    // A label with the flag of the given action, when the action and its flag are there.
    auto flag = [](std::string_view label, const auto& box,
                   auto member) -> std::optional<ChatActionLabel> {
        if (!box || !((*box).*member)) return std::nullopt;
        return ChatActionLabel{label, ChatActionLabel::Flag{*((*box).*member)}};
    };
    using V = SyncActionValue;

    if (action == "pin" || action == "pin_v1")
        return flag("pinned", value.pin_action, &V::PinAction::pinned);
    if (action == "mute") {
        const auto& mute = value.mute_action;
        if (!mute || !mute->muted) return std::nullopt;
        if (mute->mute_end_timestamp)
            return ChatActionLabel{
                "muted", ChatActionLabel::FlagWithTime{*mute->muted, *mute->mute_end_timestamp}};
        return ChatActionLabel{"muted", ChatActionLabel::Flag{*mute->muted}};
    }
    if (action == "star") return flag("starred", value.star_action, &V::StarAction::starred);
    if (action == "lock") return flag("locked", value.lock_chat_action, &V::LockChatAction::locked);
    if (action == "archive")
        return flag("archived", value.archive_chat_action, &V::ArchiveChatAction::archived);
    if (action == "clearChat") return ChatActionLabel{"", ChatActionLabel::ClearChat{}};
    if (action == "favorites") {
        if (!value.favorites_action) return std::nullopt;
        return ChatActionLabel{"favorites",
                               ChatActionLabel::Count{value.favorites_action->favorites.size()}};
    }
    if (action == "label_jid" || action == "label_message")
        return flag("labeled", value.label_association_action, &V::LabelAssociationAction::labeled);
    if (action == "deleteChat") {
        const bool delete_media = !(mutation.index.size() > 2 && mutation.index[2] == "0");
        return ChatActionLabel{"delete_media", ChatActionLabel::Flag{delete_media}};
    }
    if (action == "label_edit")
        return flag("deleted", value.label_edit_action, &V::LabelEditAction::deleted);
    if (action == "quick_reply")
        return flag("deleted", value.quick_reply_action, &V::QuickReplyAction::deleted);
    if (action == "markChatAsRead" || action == "mark_chat_as_read")
        return flag("read", value.mark_chat_as_read_action, &V::MarkChatAsReadAction::read);
    if (action == "userStatusMute")
        return flag("muted", value.user_status_mute_action, &V::UserStatusMuteAction::muted);
    if (action == "favoriteSticker")
        return flag("favorite", value.sticker_action, &V::StickerAction::is_favorite);
    if (action == "deleteMessageForMe")
        return flag("delete_media", value.delete_message_for_me_action,
                    &V::DeleteMessageForMeAction::delete_media);
    if (action == "setting_disableLinkPreviews")
        return flag("disabled", value.privacy_setting_disable_link_previews_action,
                    &V::PrivacySettingDisableLinkPreviewsAction::disabled);
    return std::nullopt;
}

}  // namespace appstate

namespace log_redact {

std::string index_element(std::string_view element) {
    if (element == "0") return "0";
    if (auto jid = corvana_binary::Jid::parse(element)) {
        std::string out(ellipsis);
        out.append("@").append(corvana_binary::jid_server::name(jid->server));
        return out;
    }
    return opaque_tag(element);
}

std::string log_fingerprint(std::string_view value) { return opaque_tag(value); }

std::string log_fingerprint_pair(std::string_view label, std::string_view value) {
    std::string out(label);
    out.push_back('=');
    out += opaque_tag(value);
    return out;
}

}  // namespace log_redact

}  // namespace corvana_core
