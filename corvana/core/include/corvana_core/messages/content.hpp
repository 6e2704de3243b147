#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvana_proto {
struct Message;
struct ContextInfo;
}  // namespace corvana_proto

namespace corvana_core::messages {

// The message behind the service's wrappers (ephemeral, view-once, device-sent and the rest),
// unwrapped as far as they go.
const corvana_proto::Message& innermost_message(const corvana_proto::Message& message);

// The "edit" attribute an outgoing message's stanza carries: "1" edit, "2" pin, "7" sender revoke,
// "8" admin revoke, or none for an ordinary message.
std::optional<std::string_view> edit_attr_for_message(const corvana_proto::Message& message);

// Writes a disappearing-message timer into the context info of the message's content (behind
// its wrappers), creating the context info when the content has none. The content kinds are
// tried in field order. False, with nothing changed, for a timer of 0 or a content kind that
// carries no context info.
bool context_info_mut(corvana_proto::Message& message, std::uint32_t seconds);

}  // namespace corvana_core::messages

namespace corvana_binary {
struct Jid;
}

namespace corvana_core::context_info {

// A bot account: the bot server, or device 0 of a phone-number user starting 1313555 or 131655500.
bool is_bot(const corvana_binary::Jid& jid);

// Clears the mentions and, unless the reply is to a bot (and `always` is off), the quoted message
// and its reference, for a message copied to quote or forward it.
void strip(corvana_proto::ContextInfo& context, bool always);

}  // namespace corvana_core::context_info
