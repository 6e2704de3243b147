#include "corvana_core/messages/content.hpp"

#include "corvana_binary/jid.hpp"
#include "corvana_proto/schema/message.hpp"

namespace corvana_core::messages {

namespace {

using corvana_proto::Message;

// The wrapper fields, in the order they are looked at.
template <class Box>
const Message* inner(const Box& box) {
    return box && box->message ? &*box->message : nullptr;
}

const Message* unwrap_once(const Message& m) {
    for (const Message* next : {inner(m.ephemeral_message),
                                inner(m.view_once_message),
                                inner(m.view_once_message_v2),
                                inner(m.view_once_message_v2_extension),
                                inner(m.document_with_caption_message),
                                inner(m.group_mentioned_message),
                                inner(m.bot_invoke_message),
                                inner(m.associated_child_message),
                                inner(m.poll_creation_option_image_message),
                                inner(m.event_cover_image),
                                inner(m.group_status_message),
                                inner(m.group_status_message_v2),
                                inner(m.group_status_mention_message),
                                inner(m.status_add_yours),
                                inner(m.status_mention_message),
                                inner(m.question_message),
                                inner(m.question_reply_message),
                                inner(m.spoiler_message),
                                inner(m.lottie_sticker_message),
                                inner(m.limit_sharing_message),
                                inner(m.newsletter_admin_profile_message),
                                inner(m.newsletter_admin_profile_message_v2),
                                inner(m.poll_creation_message_v4),
                                inner(m.bot_forwarded_message),
                                inner(m.device_sent_message)}) {
        if (next) return next;
    }
    return nullptr;
}

template <class Box>
bool key_from_me(const Box& key) {
    return key && key->from_me && *key->from_me;
}

}  // namespace

const Message& innermost_message(const Message& message) {
    const Message* current = &message;
    while (const Message* next = unwrap_once(*current)) current = next;
    return *current;
}

std::optional<std::string_view> edit_attr_for_message(const Message& message) {
    const Message& m = innermost_message(message);
    if (m.pin_in_chat_message) return "2";
    if (m.edited_message) return "1";
    if (const auto& p = m.protocol_message) {
        using Type = corvana_proto::ProtocolMessage_Type;
        // An absent type reads as the field's default, a revoke.
        const Type type = p->type.value_or(Type::REVOKE);
        if (type == Type::REVOKE) return key_from_me(p->key) ? "7" : "8";
        if (type == Type::MESSAGE_EDIT || p->edited_message) return "1";
    }
    if (const auto& s = m.secret_encrypted_message) {
        using SecretType = corvana_proto::SecretEncryptedMessage_SecretEncType;
        if (s->secret_enc_type == SecretType::EVENT_EDIT ||
            s->secret_enc_type == SecretType::MESSAGE_EDIT)
            return "1";
    }
    if (const auto& r = m.reaction_message; r && r->text && r->text->empty()) return "7";
    if (const auto& k = m.keep_in_chat_message; k && key_from_me(k->key)) {
        if (k->keep_type == corvana_proto::KeepInChatMessage_KeepType::UNDO_KEEP_FOR_ALL)
            return "7";
        return std::nullopt;
    }
    return std::nullopt;
}

bool context_info_mut(Message& message, std::uint32_t seconds) {
    if (seconds == 0) return false;
    // The innermost message is part of `message`, which the caller lets us change.
    Message& m = const_cast<Message&>(innermost_message(message));
    auto write = [&](auto& box) {
        if (!box) return false;
        auto& context = box->context_info;
        if (!context) context.emplace();
        context->expiration = seconds;
        return true;
    };
    return write(m.image_message) || write(m.contact_message) || write(m.location_message) ||
           write(m.extended_text_message) || write(m.document_message) ||
           write(m.audio_message) || write(m.video_message) || write(m.call) ||
           write(m.contacts_array_message) || write(m.live_location_message) ||
           write(m.template_message) || write(m.sticker_message) ||
           write(m.group_invite_message) || write(m.template_button_reply_message) ||
           write(m.product_message) || write(m.list_message) || write(m.order_message) ||
           write(m.list_response_message) || write(m.buttons_message) ||
           write(m.buttons_response_message) || write(m.interactive_message) ||
           write(m.interactive_response_message) || write(m.poll_creation_message) ||
           write(m.request_phone_number_message) || write(m.poll_creation_message_v2) ||
           write(m.poll_creation_message_v3) || write(m.ptv_message) ||
           write(m.message_history_bundle) || write(m.event_message) ||
           write(m.newsletter_admin_invite_message) || write(m.album_message) ||
           write(m.sticker_pack_message) || write(m.poll_result_snapshot_message) ||
           write(m.rich_response_message) || write(m.message_history_notice) ||
           write(m.poll_creation_message_v5) || write(m.newsletter_follower_invite_message_v2) ||
           write(m.poll_result_snapshot_message_v3) || write(m.poll_creation_message_v6) ||
           write(m.event_invite_message) || write(m.split_payment_message) ||
           write(m.music_message);
}

}  // namespace corvana_core::messages

namespace corvana_core::context_info {

bool is_bot(const corvana_binary::Jid& jid) {
    using corvana_binary::JidServer;
    if (jid.server == JidServer::Bot) return true;
    if (jid.server != JidServer::Pn || jid.device != 0) return false;
    const std::string_view user = jid.user.view();
    return user.starts_with("1313555") || user.starts_with("131655500");
}

void strip(corvana_proto::ContextInfo& context, bool always) {
    context.mentioned_jid.clear();
    context.group_mentions.clear();
    if (!always && context.participant) {
        auto participant = corvana_binary::Jid::parse(*context.participant);
        if (participant && is_bot(*participant)) return;
    }
    context.quoted_message.reset();
    context.stanza_id.reset();
    context.remote_jid.reset();
    context.participant.reset();
}

}  // namespace corvana_core::context_info
