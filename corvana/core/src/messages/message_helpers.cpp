#include "corvana_core/messages/message_helpers.hpp"

#include "corvana_binary/jid.hpp"
#include "corvana_core/messages/content.hpp"
#include "corvana_proto/schema/message.hpp"

namespace corvana_core::messages {

using corvana_proto::ContextInfo;
using corvana_proto::Message;

namespace {

// Calls `f` on each content box in kind order until it answers true.
template <class M, class F>
bool any_content(M& m, F&& f) {
    return f(m.extended_text_message) || f(m.image_message) || f(m.video_message) || f(m.ptv_message) ||
           f(m.audio_message) || f(m.document_message) || f(m.sticker_message) || f(m.location_message) ||
           f(m.live_location_message) || f(m.contact_message) || f(m.contacts_array_message) ||
           f(m.buttons_message) || f(m.buttons_response_message) || f(m.list_message) ||
           f(m.list_response_message) || f(m.template_message) || f(m.template_button_reply_message) ||
           f(m.interactive_message) || f(m.interactive_response_message) || f(m.poll_creation_message) ||
           f(m.poll_creation_message_v2) || f(m.poll_creation_message_v3) || f(m.product_message) ||
           f(m.order_message) || f(m.group_invite_message) || f(m.event_message) || f(m.sticker_pack_message) ||
           f(m.newsletter_admin_invite_message);
}

template <class Box>
const Message* wrapped(const Box& box) {
    return box && box->message ? &*box->message : nullptr;
}

template <class Box>
bool flag(const Box& box) {
    return box && box->view_once == true;
}

// The first content that holds a context info.
const ContextInfo* first_carrying(const Message& m) {
    const ContextInfo* found = nullptr;
    any_content(m, [&](const auto& box) {
        if (box && box->context_info) found = &*box->context_info;
        return found != nullptr;
    });
    return found;
}

// The context info of the first present content, created when it has none; with no content, a
// conversation becomes an extended text carrying a new context info. None without either.
ContextInfo* first_present(Message& m) {
    ContextInfo* found = nullptr;
    any_content(m, [&](auto& box) {
        if (!box) return false;
        if (!box->context_info) box->context_info.emplace();
        found = &*box->context_info;
        return true;
    });
    if (found || !m.conversation) return found;
    auto& text = m.extended_text_message.emplace();
    text.text = std::move(*m.conversation);
    m.conversation.reset();
    return &text.context_info.emplace();
}

// Strips every context info of the message and of the messages its wrappers hold.
void strip_all(Message& m, bool always) {
    any_content(m, [&](auto& box) {
        if (box && box->context_info) context_info::strip(*box->context_info, always);
        return false;
    });
    auto inner = [&](auto& box) {
        if (box && box->message) strip_all(*box->message, always);
    };
    inner(m.device_sent_message);
    inner(m.ephemeral_message);
    inner(m.view_once_message);
    inner(m.view_once_message_v2);
    inner(m.view_once_message_v2_extension);
    inner(m.document_with_caption_message);
    inner(m.edited_message);
}

}  // namespace

const Message& innermost_message_shallow(const Message& message) {
    const Message* current = &message;
    if (const Message* next = wrapped(current->device_sent_message)) current = next;
    if (const Message* next = wrapped(current->ephemeral_message)) current = next;
    if (const Message* next = wrapped(current->view_once_message)) current = next;
    if (const Message* next = wrapped(current->view_once_message_v2)) current = next;
    if (const Message* next = wrapped(current->view_once_message_v2_extension)) current = next;
    if (const Message* next = wrapped(current->document_with_caption_message)) current = next;
    if (const Message* next = wrapped(current->edited_message)) current = next;
    return *current;
}

bool has_view_once_flag(const Message& message) {
    const Message* current = &message;
    while (true) {
        if (current->view_once_message || current->view_once_message_v2 || current->view_once_message_v2_extension)
            return true;
        if (const Message* next = wrapped(current->device_sent_message)) {
            current = next;
        } else if (const Message* next_ephemeral = wrapped(current->ephemeral_message)) {
            current = next_ephemeral;
        } else {
            break;
        }
    }
    const Message& m = innermost_message_shallow(message);
    return flag(m.image_message) || flag(m.video_message) || flag(m.audio_message) || flag(m.extended_text_message);
}

std::optional<std::string_view> text_content(const Message& message) {
    const Message& m = innermost_message_shallow(message);
    if (m.conversation && !m.conversation->empty()) return *m.conversation;
    if (m.extended_text_message && m.extended_text_message->text) return *m.extended_text_message->text;
    return std::nullopt;
}

bool is_forwarded(const Message& message) {
    const ContextInfo* context = first_carrying(innermost_message_shallow(message));
    return context && context->is_forwarded == true;
}

bool mentions_bot(const Message& message) {
    const ContextInfo* context = first_carrying(innermost_message_shallow(message));
    if (!context) return false;
    for (const std::string& text : context->mentioned_jid) {
        auto jid = corvana_binary::Jid::parse(text);
        if (jid && context_info::is_bot(*jid)) return true;
    }
    return false;
}

bool has_context_expiration(const Message& message) {
    return any_content(message, [](const auto& box) {
        return box && box->context_info && box->context_info->expiration && *box->context_info->expiration != 0;
    });
}

bool set_expiration(Message& message, std::uint32_t seconds) {
    if (seconds == 0) return false;
    ContextInfo* context = first_present(message);
    if (!context) return false;
    context->expiration = seconds;
    return true;
}

bool set_context_info(Message& message, ContextInfo context) {
    ContextInfo* place = first_present(message);
    if (!place) return false;  // the given context info is released here
    *place = std::move(context);
    return true;
}

corvana_proto::Box<Message> quoted_copy(const Message& message) {
    Message copy = message;
    strip_all(copy, false);
    return corvana_proto::Box<Message>(std::move(copy));
}

Message forward_copy(const Message& message) {
    Message copy = message;
    strip_all(copy, true);
    copy.message_context_info.reset();
    ContextInfo* context = first_present(copy);
    if (!context) return copy;
    const std::uint32_t old = context->forwarding_score.value_or(0);
    std::uint32_t score = old;
    if (context->is_forwarded == true && old != UINT32_MAX) score = old + 1;
    context->forwarding_score = score <= 4 ? score : 127;
    context->is_forwarded = true;
    return copy;
}

}  // namespace corvana_core::messages
