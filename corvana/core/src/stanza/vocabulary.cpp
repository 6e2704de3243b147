#include "corvana_core/stanza/vocabulary.hpp"

#include <array>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "corvana_core/cold.hpp"

namespace corvana_core {

namespace {

// The position of `text` in `names`: a whole, case-sensitive match.
template <std::size_t N>
std::optional<std::size_t> find(const std::array<std::string_view, N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i].size() == text.size() && names[i] == text) return i;
    return std::nullopt;
}

template <class E, std::size_t N>
std::expected<E, Error> closed(const std::array<std::string_view, N>& names, std::string_view text,
                               std::string_view kind) {
    if (auto i = find(names, text)) return static_cast<E>(*i);
    return std::unexpected(Error(fmt::format("unknown {}: {}", kind, text)));
}

template <class E, std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, E value) {
    auto i = static_cast<std::size_t>(value);
    return i < N ? names[i] : std::string_view();
}

constexpr std::array<std::string_view, 15> stanza_tags = {
    "ack",  "call",    "chatstate", "error",        "failure", "ib",      "iq",          "message",
    "notification", "presence", "receipt", "status", "stream:error", "success", "xmlstreamend"};

constexpr std::array<std::string_view, 14> call_action_tags = {
    "offer",     "offer_notice", "preaccept",    "accept",   "reject",
    "terminate", "transport",    "relaylatency", "video",    "group_update",
    "enc_rekey", "waiting_room_update", "user_action", "screen_share"};

constexpr std::array<std::string_view, 11> usync_features = {
    "document",          "encrypt",       "encrypt_blist", "encrypt_contact",
    "encrypt_group_gen2", "encrypt_image", "encrypt_location", "encrypt_url",
    "encrypt_v2",        "voip",          "multi_agent"};

constexpr std::array<std::string_view, 5> poll_types = {"creation", "quiz_creation", "vote",
                                                        "result_snapshot", "edit"};

constexpr std::array<std::string_view, 3> history_states = {"HISTORY_NOT_SENT", "HISTORY_SENT",
                                                            "NOTICE_SENT"};

constexpr std::array<std::string_view, 27> notification_types = {
    "account_sync", "business", "companion_reg_refresh", "contacts", "crsc_continuation",
    "devices", "digital_commerce_subscription", "disappearing_mode", "encrypt", "mx:update",
    "hosted", "link_code_companion_reg", "mediaretry", "mex", "newsletter",
    "passkey_prologue_request", "pay", "picture", "privacy_token", "psa", "registration",
    "server", "server_sync", "status", "w:gp2", "w:growth", "waffle"};

constexpr std::array<std::string_view, 4> dirty_types = {"account_sync", "groups", "syncd_app_state",
                                                         "newsletter_metadata"};

constexpr std::array<std::string_view, 10> business_kinds = {
    "remove_jid", "remove_hash", "verified_name_jid", "verified_name_hash", "profile",
    "profile_hash", "product", "collection", "subscriptions", "unknown"};

constexpr std::array<std::string_view, 20> message_attrs = {
    "id",       "from",   "addressing_mode", "participant", "participant_pn", "participant_lid",
    "recipient", "sender_pn", "sender_lid",  "category",    "type",           "server_id",
    "offline",  "sts",    "verified_level",  "verified_name", "peer_recipient_pn", "notify",
    "t",        "edit"};

constexpr std::array<std::string_view, 30> media_types = {
    "image",        "video",      "ptv",          "audio",          "ptt",
    "location",     "vcard",      "document",     "url",            "call",
    "gif",          "future",     "contact_array", "livelocation",  "profile_pic",
    "sticker",      "sticker_pack", "hsm",        "product_image",  "template",
    "md_app_state", "md_history_sync", "list",    "list_response",  "button",
    "button_response", "order",   "product",      "native_flow_response", "group_history"};

constexpr std::array<std::string_view, 10> ib_kinds = {
    "dirty", "edge_routing", "offline", "offline_preview", "tos", "thread_metadata",
    "client_expiration", "priority_offline_complete", "recovery_nonce", "unknown"};

// In the order of `GroupNotificationKind::Known`; "not_ephemeral" is matched apart.
constexpr std::array<std::string_view, 43> group_kinds = {
    "add", "remove", "promote", "demote", "modify", "subject", "description", "locked", "unlocked",
    "announcement", "not_announcement", "ephemeral", "membership_approval_mode",
    "membership_approval_request", "created_membership_requests", "revoked_membership_requests",
    "member_add_mode", "no_frequently_forwarded", "frequently_forwarded_ok", "invite", "revoke",
    "growth_locked", "growth_unlocked", "create", "delete", "link", "unlink",
    "linked_group_promote", "linked_group_demote", "suspended", "unsuspended", "auto_add_disabled",
    "is_capi_hosted_group", "group_safety_check", "limit_sharing_enabled", "allow_admin_reports",
    "not_allow_admin_reports", "reports", "allow_non_admin_sub_group_creation",
    "not_allow_non_admin_sub_group_creation", "created_sub_group_suggestion",
    "revoked_sub_group_suggestions", "change_number"};

template <class T, std::size_t N>
std::string_view open_text(const T& open, const std::array<std::string_view, N>& names) {
    if (const auto* known = std::get_if<typename T::Known>(&open.value)) return name_of(names, *known);
    return std::get<typename T::Other>(open.value).text;
}

}  // namespace

std::string_view DirtyType::text() const { return open_text(*this, dirty_types); }
std::string_view EncMediaType::text() const { return open_text(*this, media_types); }

namespace stanza_tag {
std::expected<StanzaTag, Error> from_str(std::string_view text) {
    return closed<StanzaTag>(stanza_tags, text, "StanzaTag");
}
std::string_view name(StanzaTag tag) { return name_of(stanza_tags, tag); }
}  // namespace stanza_tag

namespace call_action_tag {
std::expected<CallActionTag, Error> from_str(std::string_view text) {
    return closed<CallActionTag>(call_action_tags, text, "CallActionTag");
}
std::string_view name(CallActionTag tag) { return name_of(call_action_tags, tag); }
}  // namespace call_action_tag

namespace usync_feature {
std::expected<UsyncFeature, Error> from_str(std::string_view text) {
    return closed<UsyncFeature>(usync_features, text, "UsyncFeature");
}
std::string_view name(UsyncFeature feature) { return name_of(usync_features, feature); }
}  // namespace usync_feature

namespace poll_type {
std::expected<PollType, Error> from_str(std::string_view text) {
    return closed<PollType>(poll_types, text, "PollType");
}
}  // namespace poll_type

namespace group_history_sent_state {
std::expected<GroupHistorySentState, Error> from_str(std::string_view text) {
    return closed<GroupHistorySentState>(history_states, text, "GroupHistorySentState");
}
std::string_view name(GroupHistorySentState state) { return name_of(history_states, state); }
}  // namespace group_history_sent_state

namespace notification_type {
std::expected<NotificationType, Error> from_name(std::string_view text) {
    return closed<NotificationType>(notification_types, text, "NotificationType");
}
std::string_view name(NotificationType type) { return name_of(notification_types, type); }
}  // namespace notification_type

namespace dirty_type {
DirtyType from_name(std::string_view text) {
    if (auto i = find(dirty_types, text)) return DirtyType{static_cast<DirtyType::Known>(*i)};
    return DirtyType{DirtyType::Other{std::string(text)}};
}
}  // namespace dirty_type

namespace business_update_kind {
std::string_view name(BusinessUpdateKind kind) { return name_of(business_kinds, kind); }
}  // namespace business_update_kind

namespace messages {
std::expected<MessageAttr, Error> attr_kind(std::string_view name) {
    return closed<MessageAttr>(message_attrs, name, "MessageAttr");
}
EncMediaType parse_media_type(std::string_view text) {
    if (auto i = find(media_types, text)) return EncMediaType{static_cast<EncMediaType::Known>(*i)};
    return EncMediaType{EncMediaType::Other{std::string(text)}};
}
}  // namespace messages

namespace ib {
std::expected<InfoBulletinType, Error> child_kind(std::string_view tag) {
    return closed<InfoBulletinType>(ib_kinds, tag, "InfoBulletinType");
}
}  // namespace ib

namespace group_notification {
GroupNotificationKind kind_from_tag(std::string_view tag) {
    using Known = GroupNotificationKind::Known;
    if (auto i = find(group_kinds, tag)) return GroupNotificationKind{static_cast<Known>(*i)};
    if (tag == "not_ephemeral") return GroupNotificationKind{Known::Ephemeral};
    return GroupNotificationKind{GroupNotificationKind::Other{std::string(tag)}};
}
std::string_view name(GroupNotificationKind::Known kind) { return name_of(group_kinds, kind); }
}  // namespace group_notification

namespace voip {

std::uint8_t map_code(std::uint32_t code) {
    if (code <= 11) return static_cast<std::uint8_t>(code);
    if (code == 20) return 12;
    return 13;
}

std::expected<AudioEncoding, Error> parse_audio_enc(const corvana_binary::NodeRef& audio) {
    corvana_binary::AttrParser attrs(audio);
    auto enc = attrs.lookup("enc", true);
    if (!enc) return std::unexpected(cold::audio_enc_missing_error(attrs));
    const corvana_binary::ValueRef* rate_value = audio.attr("rate");
    std::optional<std::uint64_t> rate;
    if (rate_value) {
        auto parsed = corvana_binary::parse_unsigned(rate_value->to_string(),
                                                     std::numeric_limits<std::uint64_t>::max());
        if (parsed) rate = *parsed;
    }
    if (!rate) return std::unexpected(Error(fmt::format("<audio enc={}> missing or invalid 'rate'", *enc)));
    if (*rate > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(Error(fmt::format("<audio enc={}> 'rate'={} overflows u32", *enc, *rate)));
    if (!attrs.errors().empty()) return std::unexpected(cold::call_attrs_error("audio", attrs));
    return AudioEncoding{std::move(*enc), static_cast<std::uint32_t>(*rate)};
}

std::optional<std::expected<AudioEncoding, Error>> next_audio_enc(std::span<const corvana_binary::NodeRef> children,
                                                                  std::size_t& pos) {
    while (pos < children.size()) {
        const auto& child = children[pos++];
        if (child.tag.view() == "audio") return parse_audio_enc(child);
    }
    return std::nullopt;
}

}  // namespace voip

}  // namespace corvana_core
