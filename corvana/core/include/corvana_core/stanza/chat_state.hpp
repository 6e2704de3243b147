#pragma once

#include <cstdint>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"

namespace corvana_core {

// What the user is doing in a chat, as the chat partner is told.
struct ChatState {
    enum Value : std::uint8_t { Typing = 0, Recording = 1, Paused = 2 };

    // <chatstate to=DESTINATION> holding <composing/>, <composing media="audio"/> or <paused/>;
    // a value other than typing and recording counts as paused.
    static corvana_binary::Node build_node(const corvana_binary::Jid& destination, Value state);
};

}  // namespace corvana_core
