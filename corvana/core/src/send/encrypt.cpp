#include "corvana_core/send/encrypt.hpp"

#include <algorithm>
#include <unordered_set>

#include "corvana_core/messages/content.hpp"
#include "corvana_core/text.hpp"
#include "corvana_proto/schema/device_identity.hpp"
#include "corvana_proto/schema/message.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana_core::send {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_core::messages::innermost_message;
using corvana_proto::Message;
using corvana_runtime::Error;
namespace log = corvana_runtime::log;

namespace {

bool has_link_text(const Message& m) {
    return m.extended_text_message && m.extended_text_message->matched_text &&
           !corvana_core::text::trim_white_space(*m.extended_text_message->matched_text).empty();
}

bool same_user_device(const Jid& a, const Jid& b) { return a.user.view() == b.user.view() && a.device == b.device; }

template <class Less, class Equal>
void stable_sort_dedup(std::vector<Jid>& list, Less less, Equal equal) {
    if (list.size() < 2) return;
    std::stable_sort(list.begin(), list.end(), less);
    list.erase(std::unique(list.begin(), list.end(), equal), list.end());
}

}  // namespace

bool is_user_jid(const Jid& jid) {
    if (jid.user.empty()) return false;
    switch (jid.server) {
        case JidServer::Pn:
        case JidServer::Lid:
        case JidServer::Hosted:
        case JidServer::HostedLid:
        case JidServer::Bot: return true;
        default: return false;
    }
}

namespace encrypt {

Node build_enc_node(EncryptedDevice device, std::optional<std::string_view> media_type, bool hide) {
    NodeBuilder enc("enc");
    enc.attr("v", "2");
    enc.attr("type", device.enc_type);
    if (media_type) enc.attr("mediatype", *media_type);
    if (hide) enc.attr("decrypt-fail", "hide");
    enc.bytes(std::move(device.ciphertext));
    return NodeBuilder("to").attr_jid("jid", device.device).child(enc.build()).build();
}

std::optional<CiphertextParts> ciphertext_type_and_bytes(SignalCiphertext message) {
    if (message.kind != SignalCiphertext::PreKey && message.kind != SignalCiphertext::Whisper) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    if (message.serialized) bytes.assign(message.serialized->begin(), message.serialized->end());
    const bool prekey = message.kind == SignalCiphertext::PreKey;
    return CiphertextParts{prekey ? "pkmsg" : "msg", prekey, std::move(bytes)};
}

std::optional<std::string_view> media_type_attr(const Message& outer) {
    if (outer.lottie_sticker_message) return "sticker";
    if (outer.bot_forwarded_message && outer.bot_forwarded_message->message &&
        outer.bot_forwarded_message->message->lottie_sticker_message)
        return "sticker";
    const Message& m = innermost_message(outer);
    if (m.image_message) return "image";
    if (m.video_message) return m.video_message->gif_playback.value_or(false) ? "gif" : "video";
    if (m.ptv_message) return "ptv";
    if (m.audio_message) return m.audio_message->ptt.value_or(false) ? "ptt" : "audio";
    if (m.document_message) return "document";
    if (m.sticker_message) return "sticker";
    if (m.sticker_pack_message) return "sticker_pack";
    if (m.location_message) return m.location_message->is_live.value_or(false) ? "livelocation" : "location";
    if (m.live_location_message) return "livelocation";
    if (m.contact_message) return "vcard";
    if (m.contacts_array_message) return "contact_array";
    if (has_link_text(m)) return "url";
    if (m.group_invite_message) return "url";
    if (m.list_message) return "list";
    if (m.list_response_message) return "list_response";
    if (m.buttons_response_message) return "buttons_response";
    if (m.order_message) return "order";
    if (m.product_message) return "product";
    if (m.interactive_response_message) return "native_flow_response";
    if (m.message_history_bundle) return "group_history";
    return std::nullopt;
}

std::string_view stanza_type_attr(const Message& outer) {
    using SecretType = corvana_proto::SecretEncryptedMessage_SecretEncType;
    const Message& m = innermost_message(outer);
    if (m.reaction_message || m.enc_reaction_message) return "reaction";
    if (m.event_message || m.enc_event_response_message) return "event";
    if (m.secret_encrypted_message && m.secret_encrypted_message->secret_enc_type) {
        switch (*m.secret_encrypted_message->secret_enc_type) {
            case SecretType::EVENT_EDIT: return "event";
            case SecretType::MESSAGE_EDIT: return "text";
            case SecretType::POLL_EDIT:
            case SecretType::POLL_ADD_OPTION: return "poll";
            default: break;
        }
    }
    if (m.poll_creation_message || m.poll_creation_message_v2 || m.poll_creation_message_v3 ||
        m.poll_creation_message_v5 || m.poll_update_message)
        return "poll";
    if (m.conversation || m.protocol_message || m.keep_in_chat_message || m.edited_message ||
        m.pin_in_chat_message || m.interactive_message || m.template_button_reply_message ||
        m.request_phone_number_message || m.enc_comment_message || m.newsletter_admin_invite_message ||
        m.newsletter_follower_invite_message_v2 || m.message_history_notice || m.album_message ||
        m.rich_response_message || m.bot_forwarded_message || m.request_payment_message ||
        m.send_payment_message || m.payment_invite_message || m.decline_payment_request_message ||
        m.cancel_payment_request_message || m.poll_result_snapshot_message || m.poll_result_snapshot_message_v3)
        return "text";
    if (m.extended_text_message) return has_link_text(m) ? "media" : "text";
    return "media";
}

bool should_hide_decrypt_fail(const Message& outer) {
    using SecretType = corvana_proto::SecretEncryptedMessage_SecretEncType;
    using ProtocolType = corvana_proto::ProtocolMessage_Type;
    const Message& m = innermost_message(outer);
    if (m.reaction_message || m.enc_reaction_message || m.pin_in_chat_message || m.edited_message ||
        m.keep_in_chat_message || m.enc_event_response_message)
        return true;
    if (m.poll_update_message && m.poll_update_message->vote) return true;
    if (m.message_history_notice || m.conditional_reveal_message) return true;
    if (m.secret_encrypted_message && m.secret_encrypted_message->secret_enc_type) {
        auto t = *m.secret_encrypted_message->secret_enc_type;
        if (t == SecretType::EVENT_EDIT || t == SecretType::POLL_EDIT || t == SecretType::POLL_ADD_OPTION) return true;
    }
    if (m.bot_invoke_message && m.bot_invoke_message->message) {
        const Message& wrapped = *m.bot_invoke_message->message;
        if (wrapped.protocol_message && wrapped.protocol_message->type == ProtocolType::REQUEST_WELCOME_MESSAGE)
            return true;
    }
    if (m.protocol_message) {
        const auto& p = *m.protocol_message;
        if (p.type == ProtocolType::EPHEMERAL_SYNC_RESPONSE || p.type == ProtocolType::REQUEST_WELCOME_MESSAGE ||
            p.type == ProtocolType::GROUP_MEMBER_LABEL_CHANGE || p.edited_message)
            return true;
    }
    return false;
}

std::expected<std::optional<std::vector<std::uint8_t>>, Error> device_identity_bytes(
    bool include, const corvana_proto::ADVSignedDeviceIdentity* account) {
    if (!include) return std::nullopt;
    if (!account) return std::unexpected(Error("pkmsg requires <device-identity> but no ADV account is present"));
    auto bytes = corvana_proto::ADVSignedDeviceIdentity::encode_to_vec(*account);
    if (!bytes) return std::unexpected(Error(bytes.error().to_string()));
    return std::move(*bytes);
}

void record_device_result(DeviceEncryptOutcome outcome, const Jid& device, DeviceResults& results,
                          std::span<const Jid> uncounted) {
    if (auto* ok = std::get_if<DeviceEncryptOutcome::Encrypted>(&outcome.value)) {
        results.any_prekey = results.any_prekey || ok->is_prekey;
        results.encrypted.push_back(std::move(ok->device));
        return;
    }
    auto* failed = std::get_if<DeviceEncryptOutcome::Failed>(&outcome.value);
    if (!failed) return;
    log::warn("corvana_core::send::encrypt", "Failed to encrypt for device: {}. Skipping.", failed->error.to_string());
    if (std::ranges::find(uncounted, device) == uncounted.end()) ++results.failures;
    if (!results.first_error) results.first_error = std::move(failed->error);
}

corvana_signal::ProtocolAddress address_for_device(std::span<const corvana_signal::ProtocolAddress> prepared,
                                                   std::span<const Jid> devices,
                                                   std::span<const std::optional<Jid>> replacements,
                                                   std::size_t position) {
    if (position < prepared.size()) return prepared[position];
    const Jid& jid = position < replacements.size() && replacements[position] ? *replacements[position]
                                                                              : devices[position];
    return corvana_signal::ProtocolAddress::from_jid(jid);
}

void result_slot(std::vector<std::optional<Jid>>& slots, std::size_t wanted, std::size_t position, Jid address) {
    if (slots.empty()) slots.resize(wanted);
    if (position >= slots.size()) slots.resize(position + 1);
    slots[position] = std::move(address);
}

std::pair<std::string, std::size_t> device_key_text(const Jid& group, const Jid& sender) {
    const auto key = corvana_signal::SenderKeyName::from_group_and_address(
        group, corvana_signal::ProtocolAddress::from_jid(sender));
    return {std::string(key.text()), key.split()};
}

}  // namespace encrypt

namespace messages {

bool kind_check(const Message& outer) {
    const Message& m = innermost_message(outer);
    if (m.protocol_message && m.protocol_message->type == corvana_proto::ProtocolMessage_Type::REVOKE) return false;
    return !(m.reaction_message || m.enc_reaction_message);
}

}  // namespace messages

namespace group_send {

std::optional<Jid> parse_participant_jid(const corvana_binary::NodeValue& value) {
    if (const Jid* jid = value.jid()) return *jid;
    if (const auto* text = value.text()) {
        if (auto parsed = Jid::parse(text->view())) return std::move(*parsed);
    }
    return std::nullopt;
}

Node build_participants_node(Node message, std::span<const Jid> addresses) {
    std::vector<Node> tos;
    tos.reserve(addresses.size());
    for (const Jid& a : addresses) tos.push_back(NodeBuilder("to").attr_jid("jid", a).build());
    if (!message.content || !message.content->nodes()) message.content = corvana_binary::NodeContent{corvana_binary::NodeContent::Nodes{}};
    auto& children = std::get<corvana_binary::NodeContent::Nodes>(message.content->value);
    for (Node& child : children) {
        if (child.tag.view() != "participants") continue;
        std::unordered_set<Jid> listed;
        if (const auto* kids = child.children()) {
            for (const Node& k : *kids) {
                if (const auto* v = k.attrs.find("jid"))
                    if (auto j = parse_participant_jid(*v)) listed.insert(std::move(*j));
            }
        }
        if (!child.content || !child.content->nodes()) child.content = corvana_binary::NodeContent{corvana_binary::NodeContent::Nodes{}};
        auto& list = std::get<corvana_binary::NodeContent::Nodes>(child.content->value);
        for (std::size_t i = 0; i < tos.size(); ++i) {
            if (listed.insert(addresses[i]).second) list.push_back(std::move(tos[i]));
        }
        return message;
    }
    children.push_back(NodeBuilder("participants").children(std::move(tos)).build());
    return message;
}

}  // namespace group_send

namespace retry {

std::optional<Error> resolve_destination(const RetryTarget& t, const Jid& encryption_target) {
    if (!is_user_jid(encryption_target)) return Error("pairwise retry encryption target must be a user device JID");
    if (t.kind == RetryTarget::Participant) {
        if (!is_user_jid(t.target)) return Error("participant retry target must be a user device JID");
        const Error wrong("participant retry destination must be a group or broadcast list");
        if (!t.destination) return wrong;
        const Jid& d = *t.destination;
        if (d.server == JidServer::Group) {
            if (!t.addressing_mode) return Error("group retry requires an addressing mode");
            return std::nullopt;
        }
        if (d.server == JidServer::Broadcast) {
            if (d.user.view() == "status") return wrong;
            if (t.addressing_mode) return Error("broadcast retry must not carry a group addressing mode");
            return std::nullopt;
        }
        return wrong;
    }
    if (!is_user_jid(t.target)) return Error("direct retry destination must be a user JID");
    if (t.destination && !is_user_jid(*t.destination)) return Error("direct retry recipient must be a user JID");
    return std::nullopt;
}

}  // namespace retry

namespace context {

std::vector<std::string> select_device_list(bool enabled, std::span<const Jid> explicit_users,
                                            std::span<const Jid> participants, std::span<const Jid> excluded,
                                            const GroupRoutingInfo& routing) {
    if (!enabled) return {};
    std::unordered_set<std::string> texts;
    std::unordered_set<Jid> skip(excluded.begin(), excluded.end());
    auto add = [&](const Jid& j) {
        texts.emplace(j.user.view());
        if (routing.addressing_mode == corvana_json::AddressingMode::Lid && j.server == JidServer::Lid) {
            if (const Jid* phone = routing.lookup_by_text(j.user.view()); phone && phone->server == JidServer::Pn)
                texts.emplace(phone->user.view());
        }
    };
    if (!explicit_users.empty()) {
        for (const Jid& j : explicit_users) add(j);
    } else {
        for (const Jid& j : participants)
            if (!skip.contains(j)) add(j);
    }
    return std::vector<std::string>(texts.begin(), texts.end());
}

void retain_devices_in_set(std::vector<Jid>& devices, std::span<const Jid> allowed) {
    if (allowed.size() == devices.size()) return;
    std::unordered_set<Jid> set(allowed.begin(), allowed.end());
    std::erase_if(devices, [&](const Jid& d) { return d.device == 0 && !set.contains(d); });
}

}  // namespace context

namespace devices {

std::vector<Jid> collect_unique_jids(std::span<const Jid> participants, const Jid& own_device) {
    std::vector<Jid> out(participants.begin(), participants.end());
    if (std::ranges::none_of(out, [&](const Jid& j) { return same_user_device(j, own_device); }))
        out.push_back(own_device);
    device_jids::sort_dedup(out);
    return out;
}

void remove_self_and_hosted(std::vector<Jid>& list, const Jid& own_device) {
    std::erase_if(list, [&](const Jid& d) {
        return same_user_device(d, own_device) || d.device == 99 || d.server == JidServer::Hosted ||
               d.server == JidServer::HostedLid;
    });
}

}  // namespace devices

namespace jids {

void sort_dedup(std::vector<Jid>& list) {
    stable_sort_dedup(
        list,
        [](const Jid& a, const Jid& b) {
            if (a.user.view() != b.user.view()) return a.user.view() < b.user.view();
            return a.server < b.server;
        },
        [](const Jid& a, const Jid& b) { return a.user.view() == b.user.view() && a.server == b.server; });
}

}  // namespace jids

namespace device_jids {

void sort_dedup(std::vector<Jid>& list) {
    stable_sort_dedup(list, [](const Jid& a, const Jid& b) { return a < b; },
                      [](const Jid& a, const Jid& b) { return a == b; });
}

}  // namespace device_jids

std::strong_ordering compare_server_user_device(const Jid& a, const Jid& b) {
    if (auto c = corvana_binary::jid_server::name(a.server) <=> corvana_binary::jid_server::name(b.server); c != 0)
        return c;
    if (auto c = a.user.view() <=> b.user.view(); c != 0) return c;
    return a.device <=> b.device;
}

}  // namespace corvana_core::send
