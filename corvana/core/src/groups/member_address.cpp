#include "corvana_core/groups/member_address.hpp"

#include <string_view>

namespace corvana_core::group_info {

std::string member_phone_address(const std::map<std::string, std::string, std::less<>>& lid_to_pn,
                                 const corvana_binary::Jid& member) {
    if (member.server == corvana_binary::JidServer::Lid) {
        const std::string_view user = member.user.view();
        const std::string_view bare = user.substr(0, user.find(':'));
        if (auto it = lid_to_pn.find(bare); it != lid_to_pn.end()) {
            std::string text = it->second;
            text += '@';
            text += corvana_binary::jid_server::name(corvana_binary::JidServer::Pn);
            return text;
        }
    }
    return member.to_string();
}

}  // namespace corvana_core::group_info
