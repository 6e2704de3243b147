#include <gtest/gtest.h>

#include <map>
#include <string>

#include "corvana_core/groups/member_address.hpp"

namespace corvana_core {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;

std::string pn_text(std::string_view user) {
    return Jid(user, JidServer::Pn).to_string();
}

TEST(GroupMemberAddressTest, ShowsAMappedLidMemberByItsPhoneNumber) {
    const std::map<std::string, std::string, std::less<>> map{{"100200300", "15551234567"}};
    struct Case {
        const char* what;
        Jid member;
        std::string expected;
    };
    const Case cases[] = {
        {"mapped LID", Jid("100200300", JidServer::Lid), pn_text("15551234567")},
        {"LID with a device", Jid("100200300", JidServer::Lid, 0, 7), pn_text("15551234567")},
        {"device suffix in the user", Jid("100200300:12", JidServer::Lid), pn_text("15551234567")},
        {"unmapped LID", Jid("999", JidServer::Lid), Jid("999", JidServer::Lid).to_string()},
        // No lookup for a phone-number member, even when its user is a key of the map.
        {"phone-number member", Jid("100200300", JidServer::Pn, 0, 3),
         Jid("100200300", JidServer::Pn, 0, 3).to_string()},
        {"hosted LID", Jid("100200300", JidServer::HostedLid),
         Jid("100200300", JidServer::HostedLid).to_string()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(group_info::member_phone_address(map, c.member), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace corvana_core
