#pragma once

// Plain operations on a message's wrappers, context info and view-once flags, for the send and
// receive paths. The content kinds are searched in one fixed order, extended text first.

#include <cstdint>
#include <optional>
#include <string_view>

#include "corvana_proto/record.hpp"

namespace corvana_proto {
struct Message;
struct ContextInfo;
}  // namespace corvana_proto

namespace corvana_core::messages {

// Opens each of the seven wrappers once, in a fixed order (device-sent, ephemeral, the three
// view-once kinds, document-with-caption, edited); a wrapper met again stays closed.
const corvana_proto::Message& innermost_message_shallow(const corvana_proto::Message& message);
bool has_view_once_flag(const corvana_proto::Message& message);
// The conversation text when not empty, else the extended text's text (even empty), else none.
std::optional<std::string_view> text_content(const corvana_proto::Message& message);
bool is_forwarded(const corvana_proto::Message& message);
bool mentions_bot(const corvana_proto::Message& message);
// Any content of the top-level message with a non-zero expiration.
bool has_context_expiration(const corvana_proto::Message& message);
// Writes the expiration into the first present content's context info; a conversation-only
// message becomes an extended text. False for 0 seconds or a message without content.
bool set_expiration(corvana_proto::Message& message, std::uint32_t seconds);
bool set_context_info(corvana_proto::Message& message, corvana_proto::ContextInfo context);
// The copy a reply quotes: mentions dropped, quoted references cleared except towards a bot.
corvana_proto::Box<corvana_proto::Message> quoted_copy(const corvana_proto::Message& message);
// The copy a forward sends, with its forwarding score counted up.
corvana_proto::Message forward_copy(const corvana_proto::Message& message);

}  // namespace corvana_core::messages
