#pragma once

#include <optional>
#include <string>

#include "corvana_binary/jid.hpp"

namespace corvana_core {

// What the receive pipeline keeps of a received message. The fields that acknowledgements and
// receipts read; the message-stanza parser fills the rest as it grows.
struct MessageInfo {
    std::string id;
    corvana_binary::Jid chat;    // the other party, the group, the broadcast list or the channel
    corvana_binary::Jid sender;  // the device that sent it
    // The addressee the server names for a message sent from another of the account's devices.
    std::optional<corvana_binary::Jid> recipient;
    bool is_from_me = false;
    bool is_group = false;
    // The stanza's "category"; "peer" between the account's own devices.
    std::optional<std::string> category;

    bool is_peer() const { return category && *category == "peer"; }
    // The status broadcast: broadcast server, user "status".
    bool is_status_broadcast() const {
        return chat.server == corvana_binary::JidServer::Broadcast && chat.user == "status";
    }
};

}  // namespace corvana_core
