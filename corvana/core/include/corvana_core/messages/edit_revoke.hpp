#pragma once

// The protocol messages that edit or revoke a message already sent.

#include <cstdint>
#include <optional>
#include <string_view>

#include "corvana_binary/jid.hpp"
#include "corvana_proto/schema/message.hpp"

namespace corvana_core::message {

// An edit of one of the account's own messages; `now_ms` is the client clock in milliseconds.
corvana_proto::Message build_edit(const corvana_binary::Jid& chat, std::string_view target_id,
                                  const std::optional<corvana_binary::Jid>& participant,
                                  corvana_proto::Message new_message, std::int64_t now_ms);

// `from_me` for the account's own message; false for an administrator removing another
// participant's group message.
corvana_proto::Message build_revoke(const corvana_binary::Jid& chat, bool from_me,
                                    std::string_view target_id,
                                    const std::optional<corvana_binary::Jid>& participant);

}  // namespace corvana_core::message
