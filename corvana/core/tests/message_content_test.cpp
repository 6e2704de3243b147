#include "corvana_core/messages/content.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "corvana_proto/schema/message.hpp"

namespace corvana_core {
namespace {

using corvana_proto::Message;

Message text(std::string s) {
    Message m;
    m.conversation = std::move(s);
    return m;
}

TEST(InnermostMessage, UnwrapsEveryLayer) {
    Message image;
    image.image_message.emplace();

    Message view_once;
    view_once.view_once_message_v2.emplace().message = image;
    Message outer;
    outer.ephemeral_message.emplace().message = view_once;
    EXPECT_TRUE(messages::innermost_message(outer).image_message);

    Message ephemeral;
    ephemeral.ephemeral_message.emplace().message = text("hi");
    Message sent;
    sent.device_sent_message.emplace().message = ephemeral;
    EXPECT_EQ(messages::innermost_message(sent).conversation, "hi");

    // A wrapper without an inner message is the message itself.
    Message empty_wrapper = text("plain");
    empty_wrapper.spoiler_message.emplace();
    EXPECT_EQ(&messages::innermost_message(empty_wrapper), &empty_wrapper);
}

TEST(EditAttribute, ByMessageKind) {
    using Type = corvana_proto::ProtocolMessage_Type;
    struct Case {
        const char* why;
        std::function<void(Message&)> build;
        std::optional<std::string_view> attr;
    };
    const Case cases[] = {
        {"ordinary text", [](Message& m) { m.conversation = "x"; }, std::nullopt},
        {"pin wins over edit",
         [](Message& m) {
             m.pin_in_chat_message.emplace();
             m.edited_message.emplace();
         },
         "2"},
        {"edit", [](Message& m) { m.edited_message.emplace(); }, "1"},
        {"own revoke",
         [](Message& m) {
             auto& p = m.protocol_message.emplace();
             p.type = Type::REVOKE;
             p.key.emplace().from_me = true;
         },
         "7"},
        {"revoke without from-me",
         [](Message& m) {
             auto& p = m.protocol_message.emplace();
             p.type = Type::REVOKE;
             p.key.emplace();
         },
         "8"},
        {"revoke of another's message",
         [](Message& m) {
             auto& p = m.protocol_message.emplace();
             p.type = Type::REVOKE;
             p.key.emplace().from_me = false;
         },
         "8"},
        {"revoke without key", [](Message& m) { m.protocol_message.emplace().type = Type::REVOKE; },
         "8"},
        {"protocol edit",
         [](Message& m) { m.protocol_message.emplace().type = Type::MESSAGE_EDIT; }, "1"},
        {"other protocol type with an edited message",
         [](Message& m) {
             auto& p = m.protocol_message.emplace();
             p.type = Type::EPHEMERAL_SETTING;
             p.edited_message.emplace();
         },
         "1"},
        {"other protocol type",
         [](Message& m) { m.protocol_message.emplace().type = Type::EPHEMERAL_SETTING; },
         std::nullopt},
        {"secret message edit",
         [](Message& m) {
             m.secret_encrypted_message.emplace().secret_enc_type =
                 corvana_proto::SecretEncryptedMessage_SecretEncType::MESSAGE_EDIT;
         },
         "1"},
        {"secret event edit",
         [](Message& m) {
             m.secret_encrypted_message.emplace().secret_enc_type =
                 corvana_proto::SecretEncryptedMessage_SecretEncType::EVENT_EDIT;
         },
         "1"},
        {"secret poll edit",
         [](Message& m) {
             m.secret_encrypted_message.emplace().secret_enc_type =
                 corvana_proto::SecretEncryptedMessage_SecretEncType::POLL_EDIT;
         },
         std::nullopt},
        {"removed reaction", [](Message& m) { m.reaction_message.emplace().text = ""; }, "7"},
        {"reaction", [](Message& m) { m.reaction_message.emplace().text = "+"; }, std::nullopt},
        {"reaction without text", [](Message& m) { m.reaction_message.emplace(); }, std::nullopt},
        {"undo keep of own message",
         [](Message& m) {
             auto& k = m.keep_in_chat_message.emplace();
             k.key.emplace().from_me = true;
             k.keep_type = corvana_proto::KeepInChatMessage_KeepType::UNDO_KEEP_FOR_ALL;
         },
         "7"},
        {"keep of own message",
         [](Message& m) {
             auto& k = m.keep_in_chat_message.emplace();
             k.key.emplace().from_me = true;
             k.keep_type = corvana_proto::KeepInChatMessage_KeepType::KEEP_FOR_ALL;
         },
         std::nullopt},
        {"edit inside an ephemeral wrapper",
         [](Message& m) {
             m.ephemeral_message.emplace().message.emplace().edited_message.emplace();
         },
         "1"},
    };
    for (const auto& c : cases) {
        Message m;
        c.build(m);
        EXPECT_EQ(messages::edit_attr_for_message(m), c.attr) << c.why;
    }
}

TEST(StripContext, KeepsRepliesToBotsUnlessAlways) {
    struct Case {
        const char* why;
        std::optional<std::string> participant;
        bool always;
        bool keeps_quote;
    };
    const Case cases[] = {
        {"person", "15551234@pn.ruvevidu.net", false, false},
        {"bot server", "867051314767696@bot", false, true},
        {"bot phone prefix", "13135550002@pn.ruvevidu.net", false, true},
        {"second bot prefix", "131655500123@pn.ruvevidu.net", false, true},
        {"prefix too short", "131355@pn.ruvevidu.net", false, false},
        {"bot prefix on a device", "13135550002:3@pn.ruvevidu.net", false, false},
        {"always", "867051314767696@bot", true, false},
        {"not an address", "not an address", false, false},
        {"no participant", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        corvana_proto::ContextInfo context;
        context.participant = c.participant;
        context.stanza_id = "ID";
        context.remote_jid = "r";
        context.quoted_message = text("quoted");
        context.mentioned_jid = {"1@lid"};
        context.group_mentions.emplace_back();
        context_info::strip(context, c.always);
        EXPECT_TRUE(context.mentioned_jid.empty());
        EXPECT_TRUE(context.group_mentions.empty());
        EXPECT_EQ(context.quoted_message.has_value(), c.keeps_quote);
        EXPECT_EQ(context.stanza_id.has_value(), c.keeps_quote);
        EXPECT_EQ(context.remote_jid.has_value(), c.keeps_quote);
        EXPECT_EQ(context.participant.has_value(), c.keeps_quote);
    }
}

}  // namespace
}  // namespace corvana_core
