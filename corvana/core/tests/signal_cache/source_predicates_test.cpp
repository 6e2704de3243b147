#include <gtest/gtest.h>

#include "corvana_core/message_info.hpp"
#include "corvana_core/messages/participant_hash.hpp"

namespace corvana_core {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;

TEST(MessageSource, OwnDirectMessage) {
    const Jid me("1", JidServer::Pn);
    struct Case {
        const char* name;
        Jid chat;
        bool from_me, group, recipient, expected;
    };
    const Case cases[] = {
        {"to another device of a contact", Jid("2", JidServer::Pn), true, false, true, true},
        {"a broadcast list other than status", Jid("123", JidServer::Broadcast), true, false, true, true},
        {"no recipient", Jid("2", JidServer::Pn), true, false, false, false},
        {"not from us", Jid("2", JidServer::Pn), false, false, true, false},
        {"group flag", Jid("2", JidServer::Pn), true, true, true, false},
        {"group chat", Jid("120363", JidServer::Group), true, false, true, false},
        {"channel", Jid("5", JidServer::Newsletter), true, false, true, false},
        {"status", Jid("status", JidServer::Broadcast), true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageSource source;
        source.chat = c.chat;
        source.sender = me;
        source.is_from_me = c.from_me;
        source.is_group = c.group;
        if (c.recipient) source.recipient = Jid("2", JidServer::Pn);
        EXPECT_EQ(source.is_own_direct_message(), c.expected);
    }
}

TEST(MessageSource, BotSenderInNonBotChat) {
    auto device = [](const char* user, std::uint16_t number) {
        Jid jid(user, JidServer::Pn);
        jid.device = number;
        return jid;
    };
    struct Case {
        const char* name;
        Jid chat, sender;
        bool expected;
    };
    const Case cases[] = {
        {"bot number in a group", Jid::group("1203"), device("13135550000", 0), true},
        {"the same number on device 3", Jid::group("1203"), device("13135550000", 3), false},
        {"the other prefix", Jid::group("1203"), device("1316555001", 0), true},
        {"six digits are not enough", Jid::group("1203"), device("131655", 0), false},
        {"bot server sender", Jid("2", JidServer::Pn), Jid("77", JidServer::Bot), true},
        {"a bot chat", Jid("77", JidServer::Bot), Jid("78", JidServer::Bot), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageSource source;
        source.chat = c.chat;
        source.sender = c.sender;
        EXPECT_EQ(source.bot_sender_in_non_bot_chat(), c.expected);
    }
}

TEST(ParticipantHash, MatchesOnlyTheExactText) {
    const std::vector<Jid> people = {Jid("1", JidServer::Lid), Jid("2", JidServer::Lid)};
    const auto hash = *messages::participant_list_hash(people);
    EXPECT_TRUE(group::participant_hash_matches(people, hash));
    EXPECT_FALSE(group::participant_hash_matches(people, hash + " "));
    EXPECT_FALSE(group::participant_hash_matches(people, ""));
}

}  // namespace
}  // namespace corvana_core
