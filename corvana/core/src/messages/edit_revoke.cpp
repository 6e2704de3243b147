#include "corvana_core/messages/edit_revoke.hpp"

#include <string>
#include <utility>

namespace corvana_core::message {

namespace {

using corvana_proto::Message;

corvana_proto::MessageKey key_of(const corvana_binary::Jid& chat, bool from_me,
                                 std::string_view target_id,
                                 const std::optional<corvana_binary::Jid>& participant) {
    corvana_proto::MessageKey key;
    key.remote_jid = chat.to_string();
    key.from_me = from_me;
    key.id = std::string(target_id);
    if (participant) key.participant = participant->to_string();
    return key;
}

}  // namespace

Message build_edit(const corvana_binary::Jid& chat, std::string_view target_id,
                   const std::optional<corvana_binary::Jid>& participant, Message new_message,
                   std::int64_t now_ms) {
    Message m;
    auto& protocol = m.protocol_message.emplace();
    protocol.key = key_of(chat, true, target_id, participant);
    protocol.type = corvana_proto::ProtocolMessage_Type::MESSAGE_EDIT;
    protocol.edited_message = std::move(new_message);
    protocol.timestamp_ms = now_ms;
    return m;
}

Message build_revoke(const corvana_binary::Jid& chat, bool from_me, std::string_view target_id,
                     const std::optional<corvana_binary::Jid>& participant) {
    Message m;
    auto& protocol = m.protocol_message.emplace();
    protocol.key = key_of(chat, from_me, target_id, participant);
    protocol.type = corvana_proto::ProtocolMessage_Type::REVOKE;
    return m;
}

}  // namespace corvana_core::message
