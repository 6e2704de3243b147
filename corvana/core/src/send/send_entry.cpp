#include "corvana_core/send/send_entry.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "corvana_core/messages/content.hpp"
#include "corvana_core/messages/message_id.hpp"
#include "corvana_core/send/stanza_children.hpp"
// After the header above: it opens a `send::messages` namespace of its own.
#include "corvana_core/send/encrypt.hpp"
#include "corvana_proto/schema/message.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana_core::send {

namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_proto::Message;
using corvana_runtime::Task;

ClientError invalid_request(std::string text) {
    return ClientError{ClientError::InvalidRequest{std::move(text)}};
}

corvana_runtime::Task<std::expected<std::string, ClientError>> send_to_channel(
    SendEntryContext& context, Jid to, std::shared_ptr<const Message> message,
    SendOptions options, std::string id) {
    const std::string_view type = options.stanza_type ? to_string(*options.stanza_type)
                                                      : encrypt::stanza_type_attr(*message);
    // Only the "meta" child: the edit marker has no place on a channel stanza.
    auto meta = build_meta_node(*message, context.message_readers()).second;

    auto encoded = Message::encode_to_vec(*message);
    if (!encoded)
        co_return std::unexpected(ClientError{ClientError::Internal{encoded.error()}});
    NodeBuilder plaintext("plaintext");
    if (auto media_type = encrypt::media_type_attr(*message)) plaintext.attr("mediatype", *media_type);
    plaintext.bytes(std::move(*encoded));

    std::vector<Node> children;
    children.reserve(options.extra_children.size() + 2);
    children.push_back(plaintext.build());
    if (meta) children.push_back(std::move(*meta));
    for (auto& child : options.extra_children) children.push_back(std::move(child));

    Node stanza = NodeBuilder("message")
                      .attr_jid("to", to)
                      .attr("type", type)
                      .attr("id", id)
                      .children(std::move(children))
                      .build();
    auto sending = context.send_node(std::move(stanza));
    auto sent = co_await std::move(sending);
    if (!sent) co_return std::unexpected(client_error_from(std::move(sent.error())));
    co_return id;
}

corvana_runtime::Task<std::expected<std::string, ClientError>> send_encrypted(
    SendEntryContext& context, Jid to, std::shared_ptr<const Message> message,
    SendOptions options, std::string id, std::int64_t now) {
    auto [edit, meta] = build_meta_node(*message, context.message_readers());
    auto biz = build_biz_node(*message, static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0)));
    auto children =
        attach_derived_children(to, std::move(meta), std::move(biz), std::move(options.extra_children));
    if (!children) co_return std::unexpected(std::move(children.error()));

    EncryptedSendRequest request{
        .now = now,
        .extra_children = std::move(*children),
        .edit = std::move(edit),
        .message_id = id,
        .pipeline_flag_first = options.pipeline_flag_first,
        .pipeline_flag_second = options.pipeline_flag_second,
        .stanza_type = options.stanza_type,
        .to = std::move(to),
        .message = std::move(message),
    };
    auto running = context.run_encrypted_pipeline(std::move(request));
    auto sent = co_await std::move(running);
    if (!sent) co_return std::unexpected(client_error_from_pipeline(std::move(sent.error())));
    co_return id;
}

}  // namespace

std::string_view to_string(StanzaType type) {
    switch (type) {
        case StanzaType::Text: return "text";
        case StanzaType::Media: return "media";
        case StanzaType::Reaction: return "reaction";
        case StanzaType::Poll: return "poll";
        case StanzaType::Event: return "event";
        case StanzaType::Pay: return "pay";
    }
    return "text";
}

ClientError client_error_from(SendError error) {
    if (std::holds_alternative<SendError::NotLoggedIn>(error.kind))
        return ClientError{ClientError::NotLoggedIn{}};
    if (auto* iq = std::get_if<SendError::Iq>(&error.kind))
        return ClientError{ClientError::Iq{std::move(iq->error)}};
    return ClientError{ClientError::Client{std::move(error)}};
}

ClientError client_error_from_pipeline(corvana_runtime::Error error) {
    const corvana_runtime::ErrorRef seen(error);
    if (const auto* e = seen.get<ClientError>()) return *e;
    if (const auto* e = seen.get<SendError>()) return client_error_from(*e);
    if (const auto* e = seen.get<IqError>()) return ClientError{ClientError::Iq{*e}};
    if (const auto* e = seen.get<NoRecipientDeviceError>())
        return ClientError{ClientError::NoRecipientDevice{*e}};
    if (const auto* e = seen.get<PrimaryDeviceRejected>())
        return ClientError{ClientError::PrimaryDeviceRejected{*e}};
    return ClientError{ClientError::Internal{corvana_runtime::AnyError(std::move(error))}};
}

Task<std::expected<std::string, ClientError>> send_message(SendEntryContext& context, Jid to,
                                                           std::shared_ptr<const Message> message) {
    return send_message_with_options(context, std::move(to), std::move(message), SendOptions{});
}

Task<std::expected<std::string, ClientError>> send_message_with_options(
    SendEntryContext& context, Jid to, std::shared_ptr<const Message> message, SendOptions options) {
    if (auto reserved = check_reserved_children(options.extra_children); !reserved)
        co_return std::unexpected(std::move(reserved.error()));
    if (options.message_id && options.message_id->empty())
        co_return std::unexpected(invalid_request("message ID must not be empty"));

    context.send_counter().fetch_add(1, std::memory_order_relaxed);

    if (options.ephemeral_expiration && *options.ephemeral_expiration != 0) {
        // Other holders keep the message they gave; the timer goes into a copy.
        auto copy = std::make_shared<Message>(*message);
        if (corvana_core::messages::context_info_mut(*copy, *options.ephemeral_expiration)) {
            message = std::move(copy);
        } else {
            corvana_runtime::log::warn("corvana::send",
                                       "Could not set contextInfo.expiration on this message type");
        }
    }

    const std::int64_t now = context.now_unix();
    std::string id = options.message_id
                         ? std::move(*options.message_id)
                         : message_id::generate(static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0)),
                                                context.own_pn());

    // Each road's task is named before it is awaited: no temporaries inside the await.
    if (to.server == JidServer::Newsletter) {
        auto road = send_to_channel(context, std::move(to), std::move(message), std::move(options),
                                    std::move(id));
        auto sent = co_await std::move(road);
        co_return sent;
    }
    auto road = send_encrypted(context, std::move(to), std::move(message), std::move(options),
                               std::move(id), now);
    auto sent = co_await std::move(road);
    co_return sent;
}

}  // namespace corvana_core::send
