#include "corvana_core/message_info.hpp"
#include "corvana_core/messages/participant_hash.hpp"

namespace corvana_core {

using corvana_binary::Jid;
using corvana_binary::JidServer;

namespace {

bool is_bot(const Jid& jid) {
    if (jid.server == JidServer::Bot) return true;
    const std::string_view user = jid.user.view();
    return jid.server == JidServer::Pn && jid.device == 0 &&
           (user.starts_with("1313555") || user.starts_with("131655500"));
}

}  // namespace

bool MessageSource::is_own_direct_message() const {
    if (!is_from_me || !recipient || is_group) return false;
    if (chat.server == JidServer::Group || chat.server == JidServer::Newsletter) return false;
    return !(chat.server == JidServer::Broadcast && chat.user == "status");
}

bool MessageSource::bot_sender_in_non_bot_chat() const {
    if (is_bot(chat)) return false;
    return is_bot(sender);
}

namespace group {

bool participant_hash_matches(std::span<const Jid> participants, std::string_view received) {
    auto computed = messages::participant_list_hash(participants);
    return computed && *computed == received;
}

}  // namespace group
}  // namespace corvana_core
