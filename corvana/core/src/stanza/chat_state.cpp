#include "corvana_core/stanza/chat_state.hpp"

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

}  // namespace corvana_core
