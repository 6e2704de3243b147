#include "corvana_core/send/stanza_children.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "corvana_proto/schema/message.hpp"

namespace corvana_core {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_proto::InteractiveMessage;
using corvana_proto::Message;

namespace {

// Every refusal here is the caller's request, refused before anything is encrypted or sent.
ClientError invalid_request(std::string text) {
    return ClientError{ClientError::InvalidRequest{std::move(text)}};
}

}  // namespace

namespace send {

namespace {

// The privacy-mode epoch of business messages, in Unix seconds.
constexpr std::uint64_t privacy_mode_epoch = 77980457;

// Native-flow button names that the server knows by a flow name of their own.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> named_flows{{
    {"payment_reminder", "payment_reminder"},
    {"review_and_pay", "order_details"},
    {"payment_status", "payment_status"},
    {"payment_method", "payment_method"},
    {"payment_info", "payment_info"},
    {"review_order", "order_status"},
    {"order_status", "order_status"},
}};

bool set_and_not_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

// The first attribute of "meta", by the first kind of content that applies.
void add_kind(NodeBuilder& meta, const Message& m, bool& any) {
    any = true;
    if (m.poll_creation_message || m.poll_creation_message_v2 || m.poll_creation_message_v3) {
        meta.attr("polltype", "creation");
    } else if (m.poll_update_message && m.poll_update_message->vote) {
        meta.attr("polltype", "vote");
    } else if (m.event_message) {
        meta.attr("event_type", "creation");
    } else if (m.enc_event_response_message) {
        meta.attr("event_type", "response");
    } else if (m.secret_encrypted_message && m.secret_encrypted_message->secret_enc_type ==
                                                 corvana_proto::SecretEncryptedMessage::SecretEncType::EVENT_EDIT) {
        meta.attr("event_type", "edit");
    } else if (m.protocol_message && m.protocol_message->member_label) {
        meta.attr("appdata", "member_tag");
        meta.attr("tag_reason", set_and_not_empty(m.protocol_message->member_label->label)
                                    ? "user_update"
                                    : "user_delete");
    } else {
        any = false;
    }
}

const InteractiveMessage* interactive_of(const Message& m) {
    if (m.document_with_caption_message && m.document_with_caption_message->message &&
        m.document_with_caption_message->message->interactive_message)
        return &*m.document_with_caption_message->message->interactive_message;
    if (m.interactive_message) return &*m.interactive_message;
    return nullptr;
}

// Whether the message shows anything a business layout needs: a body, a footer, a header title
// or a header image.
bool has_visible_parts(const InteractiveMessage& im) {
    if (im.body && set_and_not_empty(im.body->text)) return true;
    if (im.footer && set_and_not_empty(im.footer->text)) return true;
    if (im.header) {
        if (set_and_not_empty(im.header->title)) return true;
        if (im.header->media.index() == InteractiveMessage::Header::media_image_message) return true;
    }
    return false;
}

enum class BizForm { None, Named, Generic };

BizForm biz_form(const InteractiveMessage& im, std::string_view& flow_name) {
    switch (im.interactive_message.index()) {
        case 0:
        case InteractiveMessage::interactive_message_shop_storefront_message: return BizForm::None;
        case InteractiveMessage::interactive_message_native_flow_message: {
            const auto& flow = std::get<InteractiveMessage::interactive_message_native_flow_message>(
                im.interactive_message);
            if (flow && !flow->buttons.empty()) {
                const auto& name = flow->buttons.front().name;
                if (!name) return BizForm::None;
                for (const auto& [button, flow_value] : named_flows) {
                    if (*name == button) {
                        flow_name = flow_value;
                        return BizForm::Named;
                    }
                }
                return BizForm::Generic;
            }
            break;
        }
        default: break;
    }
    return has_visible_parts(im) ? BizForm::Generic : BizForm::None;
}

std::expected<void, ClientError> refuse_clash(const std::vector<Node>& extra,
                                                     std::string_view tag) {
    if (std::ranges::any_of(extra, [&](const Node& n) { return n.tag == tag; }))
        return std::unexpected(invalid_request(fmt::format(
            "extra stanza child <{}> conflicts with the one this send derives from the message",
            tag)));
    return {};
}

}  // namespace

std::pair<std::optional<std::string>, std::optional<Node>> build_meta_node(
    const Message& message, const messages::MessageReaders& readers) {
    std::optional<std::string> edit = readers.edit_attribute(message);
    NodeBuilder meta("meta");
    bool any = false;
    add_kind(meta, message, any);
    if (readers.has_view_once_flag(message)) {
        meta.attr("view_once", "true");
        any = true;
    }
    if (!any) return {std::move(edit), std::nullopt};
    return {std::move(edit), meta.build()};
}

std::optional<Node> build_biz_node(const Message& message, std::uint64_t now_seconds) {
    const InteractiveMessage* im = interactive_of(message);
    if (!im) return std::nullopt;
    std::string_view flow_name;
    const BizForm form = biz_form(*im, flow_name);
    if (form == BizForm::None) return std::nullopt;

    const std::uint64_t since_epoch =
        now_seconds < privacy_mode_epoch ? 0 : now_seconds - privacy_mode_epoch;
    NodeBuilder biz("biz");
    biz.attr("actual_actors", "2")
        .attr("host_storage", "2")
        .attr("privacy_mode_ts", fmt::format_int(since_epoch).c_str());
    if (form == BizForm::Named) {
        biz.attr("native_flow_name", flow_name);
        return biz.build();
    }
    std::vector<Node> children;
    children.push_back(NodeBuilder("interactive")
                           .attr("type", "native_flow")
                           .attr("v", "1")
                           .child(NodeBuilder("native_flow").attr("v", "9").attr("name", "mixed").build())
                           .build());
    children.push_back(NodeBuilder("quality_control").attr("source_type", "third_party").build());
    return biz.children(std::move(children)).build();
}

std::expected<std::vector<Node>, ClientError> attach_derived_children(
    const Jid& destination, std::optional<Node> meta, std::optional<Node> biz,
    std::vector<Node> extra_children) {
    if (!meta && !biz) return extra_children;
    const bool to_group = destination.server == JidServer::Group;
    if (biz) {
        if (auto r = refuse_clash(extra_children, "biz"); !r) return std::unexpected(r.error());
        if (!to_group) {
            if (auto r = refuse_clash(extra_children, "bot"); !r) return std::unexpected(r.error());
        }
    }
    std::vector<Node> out;
    out.reserve(extra_children.size() + 3);
    if (meta) out.push_back(std::move(*meta));
    if (biz) {
        if (!to_group) out.push_back(NodeBuilder("bot").attr("biz_bot", "1").build());
        out.push_back(std::move(*biz));
    }
    for (auto& child : extra_children) out.push_back(std::move(child));
    return out;
}

std::expected<void, ClientError> check_reserved_children(const std::vector<Node>& extra_children) {
    static constexpr std::string_view reserved[] = {"enc", "plaintext", "participants", "device-identity"};
    for (const auto& child : extra_children) {
        if (std::ranges::find(reserved, child.tag.view()) != std::end(reserved))
            return std::unexpected(invalid_request(
                fmt::format("extra stanza child <{}> is reserved by the send pipeline", child.tag)));
    }
    return {};
}

}  // namespace send

namespace status {

std::expected<void, ClientError> validate_revoke(const Message& message,
                                                        const std::optional<std::string>& stanza_id,
                                                        const messages::MessageReaders& readers) {
    if (!stanza_id) return {};
    if (stanza_id->empty()) return std::unexpected(invalid_request("status message ID must not be empty"));
    const Message& content = readers.innermost_message(message);
    const auto& pm = content.protocol_message;
    if (pm && pm->type == corvana_proto::ProtocolMessage::Type::REVOKE && pm->key && pm->key->id &&
        *pm->key->id == *stanza_id)
        return std::unexpected(
            invalid_request("status revoke stanza ID must differ from the revoked message ID"));
    return {};
}

}  // namespace status

}  // namespace corvana_core
