#include "corvana_core/stanza/receipt.hpp"

namespace corvana_core {

using corvana_binary::JidServer;
using corvana_binary::NodeBuilder;

namespace message {

NodeBuilder stanza_from_info(const MessageInfo& info) {
    NodeBuilder b("message");
    b.attr("id", info.id);
    b.attr_jid("from", info.source.is_group ? info.source.chat : info.source.sender);
    if (info.source.recipient) b.attr_jid("recipient", *info.source.recipient);
    if (info.source.is_group) b.attr_jid("participant", info.source.sender);
    return b;
}

}  // namespace message

namespace receipt {

NodeBuilder build_node(const MessageInfo& info, bool active) {
    const bool status = info.is_status_broadcast();
    const JidServer chat_server = info.source.chat.server;
    NodeBuilder b("receipt");
    b.attr_jid("to", info.source.is_group || status ? info.source.chat : info.source.sender);

    // Inactive receipts tell the sender that the message arrived while nobody was looking.
    const char* const when_inactive = active ? nullptr : "inactive";
    const char* type = nullptr;
    if (info.is_peer()) {
        type = "peer_msg";
    } else if (status) {
        type = nullptr;
    } else if (!info.source.is_from_me || !info.source.recipient || chat_server == JidServer::Group ||
               info.source.is_group) {
        type = when_inactive;
    } else if (chat_server == JidServer::Broadcast) {
        type = "sender";
    } else if (chat_server == JidServer::Newsletter) {
        type = when_inactive;
    } else {
        // A one-to-one message the account sent from another of its devices.
        type = "sender";
    }
    if (type) b.attr("type", type);

    if (!info.is_peer() && info.source.is_from_me && info.source.recipient && !info.source.is_group &&
        chat_server != JidServer::Group && chat_server != JidServer::Newsletter && !status)
        b.attr_jid("recipient", *info.source.recipient);
    if (info.source.is_group || status) b.attr_jid("participant", info.source.sender);
    if (status) b.attr("class", "status");
    return b;
}

}  // namespace receipt

}  // namespace corvana_core
