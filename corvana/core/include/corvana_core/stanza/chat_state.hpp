#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include <variant>

namespace corvana_core {

// What the user is doing in a chat, as the chat partner is told.
struct ChatState {
    enum Value : std::uint8_t { Typing = 0, Recording = 1, Paused = 2 };

    // <chatstate to=DESTINATION> holding <composing/>, <composing media="audio"/> or <paused/>;
    // a value other than typing and recording counts as paused.
    static corvana_binary::Node build_node(const corvana_binary::Jid& destination, Value state);
};

// A received "chatstate" stanza.
struct ChatstateStanza {
    corvana_binary::Jid from;
    std::optional<corvana_binary::Jid> participant;  // group chats
    ChatState::Value state = ChatState::Paused;
    friend bool operator==(const ChatstateStanza&, const ChatstateStanza&) = default;
};

struct ChatstateError {
    struct NotChatstate {
        std::string tag;
        friend bool operator==(const NotChatstate&, const NotChatstate&) = default;
    };
    // Our own state echoed back: a "to" and no "from".
    struct SelfEcho {
        friend bool operator==(const SelfEcho&, const SelfEcho&) = default;
    };
    struct MissingFrom {
        friend bool operator==(const MissingFrom&, const MissingFrom&) = default;
    };
    std::variant<NotChatstate, SelfEcho, MissingFrom> kind;

    std::string to_string() const;
    friend bool operator==(const ChatstateError&, const ChatstateError&) = default;
};

namespace chatstate {
// The state comes from the first child only: <composing media="audio"/> is recording, another
// <composing/> typing, anything else paused.
std::expected<ChatstateStanza, ChatstateError> parse_stanza(const corvana_binary::NodeRef& node);
}  // namespace chatstate

}  // namespace corvana_core
