#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "corvana_core/stanza/chat_state.hpp"
#include "corvana_core/stanza/receipt.hpp"

namespace corvana_core {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;

// The attributes of a node as (key, text form, held as an address).
struct Entry {
    std::string key;
    std::string value;
    bool is_jid;
    friend bool operator==(const Entry&, const Entry&) = default;
};

std::vector<Entry> entries(const Node& n) {
    std::vector<Entry> out;
    for (const auto& a : n.attrs)
        out.push_back({a.key.str(), a.value.to_string(), a.value.jid() != nullptr});
    return out;
}

const Jid me("4915100000001", JidServer::Pn);
const Jid my_phone = me.with_device(0);
const Jid my_desktop = me.with_device(7);
const Jid friend_device("4915100000002", JidServer::Pn, 0, 2);
const Jid friend_user("4915100000002", JidServer::Pn);
const Jid group("120363000000000001", JidServer::Group);
const Jid status_chat("status", JidServer::Broadcast);
const Jid broadcast_list("1700000000", JidServer::Broadcast);
const Jid channel("120363000000000009", JidServer::Newsletter);

MessageInfo make_info(std::string id, Jid chat, Jid sender, std::optional<Jid> recipient,
                      bool is_from_me, bool is_group, std::optional<std::string> category) {
    MessageInfo info;
    info.id = std::move(id);
    info.source.chat = std::move(chat);
    info.source.sender = std::move(sender);
    info.source.recipient = std::move(recipient);
    info.source.is_from_me = is_from_me;
    info.source.is_group = is_group;
    info.category = std::move(category);
    return info;
}

Entry jid(std::string key, const Jid& j) { return {std::move(key), j.to_string(), true}; }
Entry txt(std::string key, std::string v) { return {std::move(key), std::move(v), false}; }

TEST(ReceiptBuildNode, TypeRecipientParticipantAndClassByMessage) {
    struct Case {
        const char* what;
        MessageInfo info;
        bool active;
        std::vector<Entry> attrs;
    };
    MessageInfo group_msg = make_info("A", group, friend_device, std::nullopt, false, true, std::nullopt);
    MessageInfo status_msg = make_info("B", status_chat, friend_device, std::nullopt, false, false, std::nullopt);
    MessageInfo own_other_device = make_info("C", friend_user, my_phone, friend_user, true, false, std::nullopt);
    MessageInfo peer = make_info("D", me, my_phone, friend_user, true, false, "peer");
    MessageInfo direct = make_info("E", friend_user, friend_device, std::nullopt, false, false, std::nullopt);
    MessageInfo own_list = make_info("F", broadcast_list, my_phone, friend_user, true, false, std::nullopt);
    MessageInfo own_channel = make_info("G", channel, my_phone, friend_user, true, false, std::nullopt);
    MessageInfo own_no_recipient = make_info("H", friend_user, my_phone, std::nullopt, true, false, std::nullopt);
    const Case cases[] = {
        {"group message, inactive", group_msg, false,
         {jid("to", group), txt("type", "inactive"), jid("participant", friend_device)}},
        {"group message, active", group_msg, true,
         {jid("to", group), jid("participant", friend_device)}},
        {"status update ignores activity", status_msg, false,
         {jid("to", status_chat), jid("participant", friend_device), txt("class", "status")}},
        {"status update, active", status_msg, true,
         {jid("to", status_chat), jid("participant", friend_device), txt("class", "status")}},
        {"own message from another device", own_other_device, false,
         {jid("to", my_phone), txt("type", "sender"), jid("recipient", friend_user)}},
        {"peer message", peer, true, {jid("to", my_phone), txt("type", "peer_msg")}},
        {"direct message, active", direct, true, {jid("to", friend_device)}},
        {"direct message, inactive", direct, false, {jid("to", friend_device), txt("type", "inactive")}},
        {"own message to a broadcast list", own_list, true,
         {jid("to", my_phone), txt("type", "sender"), jid("recipient", friend_user)}},
        {"own channel message, inactive", own_channel, false, {jid("to", my_phone), txt("type", "inactive")}},
        {"own message without recipient", own_no_recipient, true, {jid("to", my_phone)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Node n = receipt::build_node(c.info, c.active).build();
        EXPECT_EQ(n.tag, "receipt");
        EXPECT_EQ(entries(n), c.attrs);
        EXPECT_FALSE(n.content.has_value());
    }
}

TEST(ReceiptBuildNode, CallerAddsTheIdLast) {
    MessageInfo direct = make_info("E", friend_user, friend_device, std::nullopt, false, false, std::nullopt);
    const Node n = receipt::build_node(direct, false).attr("id", "E").build();
    EXPECT_EQ(entries(n), (std::vector<Entry>{jid("to", friend_device), txt("type", "inactive"),
                                              txt("id", "E")}));
}

TEST(MessageStanzaFromInfo, GroupAndDirectForms) {
    struct Case {
        const char* what;
        MessageInfo info;
        std::vector<Entry> attrs;
    };
    const Case cases[] = {
        {"group", make_info("A", group, friend_device, std::nullopt, false, true, std::nullopt),
         {txt("id", "A"), jid("from", group), jid("participant", friend_device)}},
        {"direct", make_info("B", friend_user, friend_device, std::nullopt, false, false, std::nullopt),
         {txt("id", "B"), jid("from", friend_device)}},
        {"with recipient", make_info("C", friend_user, my_desktop, friend_user, true, false, std::nullopt),
         {txt("id", "C"), jid("from", my_desktop), jid("recipient", friend_user)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Node n = message::stanza_from_info(c.info).build();
        EXPECT_EQ(n.tag, "message");
        EXPECT_EQ(entries(n), c.attrs);
    }
}

TEST(ChatStateBuildNode, OneChildPerState) {
    struct Case {
        ChatState::Value state;
        const char* child;
        std::vector<Entry> child_attrs;
    };
    const Case cases[] = {
        {ChatState::Typing, "composing", {}},
        {ChatState::Recording, "composing", {txt("media", "audio")}},
        {ChatState::Paused, "paused", {}},
        {static_cast<ChatState::Value>(9), "paused", {}},  // anything else pauses
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        const Node n = ChatState::build_node(friend_user, c.state);
        EXPECT_EQ(n.tag, "chatstate");
        EXPECT_EQ(entries(n), (std::vector<Entry>{jid("to", friend_user)}));
        ASSERT_NE(n.children(), nullptr);
        ASSERT_EQ(n.children()->size(), 1u);
        const Node& child = n.children()->front();
        EXPECT_EQ(child.tag, c.child);
        EXPECT_EQ(entries(child), c.child_attrs);
        EXPECT_FALSE(child.content.has_value());
    }
}

}  // namespace
}  // namespace corvana_core
