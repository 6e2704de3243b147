#include "corvana_core/stanza/chat_state.hpp"

#include <fmt/format.h>

namespace corvana_core {

using corvana_binary::NodeBuilder;

corvana_binary::Node ChatState::build_node(const corvana_binary::Jid& destination, Value state) {
    corvana_binary::Node child;
    switch (state) {
        case Typing: child = NodeBuilder("composing").build(); break;
        case Recording: child = NodeBuilder("composing").attr("media", "audio").build(); break;
        default: child = NodeBuilder("paused").build(); break;
    }
    return NodeBuilder("chatstate").attr_jid("to", destination).child(std::move(child)).build();
}

std::string ChatstateError::to_string() const {
    if (const auto* e = std::get_if<NotChatstate>(&kind)) return fmt::format("expected <chatstate>, got <{}>", e->tag);
    if (std::holds_alternative<SelfEcho>(kind)) return "self-echo chatstate (has 'to' but no 'from')";
    return "missing required attribute 'from'";
}

namespace chatstate {

std::expected<ChatstateStanza, ChatstateError> parse_stanza(const corvana_binary::NodeRef& node) {
    if (node.tag.view() != "chatstate")
        return std::unexpected(ChatstateError{ChatstateError::NotChatstate{std::string(node.tag.view())}});
    corvana_binary::AttrParser attrs(node);
    auto from = attrs.jid("from", false);
    if (!from) {
        if (attrs.jid("to", false)) return std::unexpected(ChatstateError{ChatstateError::SelfEcho{}});
        return std::unexpected(ChatstateError{ChatstateError::MissingFrom{}});
    }
    ChatstateStanza out;
    out.from = std::move(*from);
    out.participant = attrs.jid("participant", false);
    out.state = ChatState::Paused;
    if (const auto* kids = node.children(); kids && !kids->empty()) {
        const corvana_binary::NodeRef& first = kids->front();
        if (first.tag.view() == "composing") {
            auto media = corvana_binary::AttrParser(first).optional_string("media");
            out.state = media && *media == "audio" ? ChatState::Recording : ChatState::Typing;
        }
    }
    return out;
}

}  // namespace chatstate

}  // namespace corvana_core
