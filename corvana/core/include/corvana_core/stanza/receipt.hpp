#pragma once

#include "corvana_binary/node.hpp"
#include "corvana_core/message_info.hpp"

namespace corvana_core {

namespace message {

// A minimal "message" stanza standing for a received message whose stanza is gone (one that could
// not be decrypted), so that it can still be acknowledged with `ack::build_node`.
corvana_binary::NodeBuilder stanza_from_info(const MessageInfo& info);

}  // namespace message

namespace receipt {

// The delivery receipt of a message, without its "id": the caller adds the id(s) and sends it.
// `active` is whether the client has announced itself available.
corvana_binary::NodeBuilder build_node(const MessageInfo& info, bool active);

}  // namespace receipt

}  // namespace corvana_core
