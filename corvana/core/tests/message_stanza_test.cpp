#include <gtest/gtest.h>

#include "corvana_core/message_info.hpp"
#include "corvana_proto/schema/business_name.hpp"
#include "fixed_time.hpp"

namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_core::AddressingMode;
using corvana_core::EditAttribute;
using corvana_core::MessageInfo;
using corvana_core::MessageStanzaType;
using corvana_core::messages::parse_message_stanza;
using Attrs = std::vector<std::pair<corvana_binary::ShortString, std::string>>;

const Jid own_pn("111", JidServer::Pn);
const Jid own_lid("900", JidServer::Lid);

Node stanza(Attrs attrs, std::vector<Node> children = {}) {
    NodeBuilder b("message");
    b.attrs(std::move(attrs));
    if (!children.empty()) b.children(std::move(children));
    return b.build();
}

Attrs base(Attrs more = {}) {
    Attrs a{{"id", "M1"}, {"from", "222@" + std::string(corvana_binary::jid_server::name(JidServer::Pn))}};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

std::string pn(std::string_view user) { return Jid(user, JidServer::Pn).to_string(); }
std::string lid(std::string_view user) { return Jid(user, JidServer::Lid).to_string(); }
std::string group() { return Jid("120363", JidServer::Group).to_string(); }

MessageInfo parse_ok(const Node& n, std::optional<Jid> lid_own = own_lid) {
    auto r = parse_message_stanza(n, own_pn, lid_own);
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return r ? std::move(*r) : MessageInfo{};
}

TEST(MessageStanza, RequiredAttributes) {
    auto empty_id = parse_message_stanza(stanza({{"id", ""}, {"from", pn("2")}}), own_pn, std::nullopt);
    ASSERT_FALSE(empty_id);
    EXPECT_EQ(empty_id.error().to_string(), "message stanza has an empty required 'id' attribute");

    auto no_id = parse_message_stanza(stanza({{"from", pn("2")}}), own_pn, std::nullopt);
    ASSERT_FALSE(no_id);
    EXPECT_NE(no_id.error().to_string().find("id"), std::string::npos);

    EXPECT_FALSE(parse_message_stanza(stanza({{"id", "x"}}), own_pn, std::nullopt));
    EXPECT_FALSE(parse_message_stanza(stanza({{"id", "x"}, {"from", "not@@valid@"}}), own_pn, std::nullopt));
    // A group message needs a participant.
    EXPECT_FALSE(parse_message_stanza(stanza({{"id", "x"}, {"from", group()}}), own_pn, std::nullopt));
    // An own one-to-one message with a recipient that is no address.
    auto bad_recipient = parse_message_stanza(
        stanza({{"id", "x"}, {"from", pn("111")}, {"recipient", "a@b@c"}}), own_pn, std::nullopt);
    ASSERT_FALSE(bad_recipient);

    // The first of two ids counts.
    Node twice = stanza({{"id", "first"}, {"from", pn("2")}});
    twice.attrs.push_back({"id", corvana_binary::NodeValue(corvana_binary::ShortString("second"))});
    MessageInfo two = parse_ok(twice);
    EXPECT_EQ(two.id, "first");
}

TEST(MessageStanza, GroupAlternateAddressFollowsTheMode) {
    struct Case {
        const char* mode;
        std::optional<Jid> alt;
    };
    const Case cases[] = {
        {"lid", Jid("5", JidServer::Pn)},
        {"pn", Jid("6", JidServer::Lid)},
        {nullptr, std::nullopt},
        {"weird", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode ? c.mode : "none");
        Attrs a{{"id", "g"}, {"from", group()}, {"participant", pn("111")},
                {"participant_pn", pn("5")}, {"participant_lid", lid("6")}};
        if (c.mode) a.push_back({"addressing_mode", c.mode});
        MessageInfo info = parse_ok(stanza(a));
        EXPECT_EQ(info.source.sender_alt, c.alt);
        EXPECT_TRUE(info.source.is_group);
        EXPECT_TRUE(info.source.is_from_me);  // participant is the own phone user
        EXPECT_EQ(info.source.chat, Jid("120363", JidServer::Group));
        EXPECT_EQ(info.source.addressing_mode.has_value(),
                  c.mode && std::string_view(c.mode) != "weird");
    }
}

TEST(MessageStanza, BroadcastOwnerAndRecipients) {
    std::string status = Jid("status", JidServer::Broadcast).to_string();
    std::string list = Jid("1234", JidServer::Broadcast).to_string();
    std::vector<Node> kids{NodeBuilder("participants")
                               .children({NodeBuilder("to").attr("jid", pn("7")).build(),
                                          NodeBuilder("to").attr("jid", "bad@@").build(),
                                          NodeBuilder("bcc").attr("jid", pn("9")).build(),
                                          NodeBuilder("to").attr("jid", lid("8")).build()})
                               .build()};
    MessageInfo on_status = parse_ok(stanza({{"id", "s"}, {"from", status}, {"participant", lid("3")},
                                             {"participant_pn", pn("3")}}));
    EXPECT_FALSE(on_status.source.broadcast_list_owner);
    EXPECT_EQ(on_status.source.sender_alt, Jid("3", JidServer::Pn));
    EXPECT_TRUE(on_status.is_status_broadcast());

    MessageInfo on_list = parse_ok(stanza({{"id", "s"}, {"from", list}, {"participant", pn("3")}}, kids));
    EXPECT_EQ(on_list.source.broadcast_list_owner, Jid("3", JidServer::Pn));
    EXPECT_EQ(on_list.broadcast_recipients,
              (std::vector<Jid>{Jid("7", JidServer::Pn), Jid("8", JidServer::Lid)}));
}

TEST(MessageStanza, OneToOneSources) {
    // From the own LID user on another device: from me, chat is the recipient.
    MessageInfo mine = parse_ok(stanza({{"id", "a"}, {"from", Jid("900", JidServer::Lid, 0, 3).to_string()},
                                        {"recipient", lid("44")}}));
    EXPECT_TRUE(mine.source.is_from_me);
    EXPECT_FALSE(mine.source.is_group);
    EXPECT_EQ(mine.source.chat, Jid("44", JidServer::Lid));
    EXPECT_EQ(mine.source.recipient, Jid("44", JidServer::Lid));
    EXPECT_EQ(mine.source.sender_alt, own_pn);

    // From the own phone user, no own LID known: no alternate address.
    MessageInfo mine_pn = parse_ok(stanza({{"id", "a"}, {"from", pn("111")}}), std::nullopt);
    EXPECT_TRUE(mine_pn.source.is_from_me);
    EXPECT_EQ(mine_pn.source.chat, own_pn);
    EXPECT_FALSE(mine_pn.source.sender_alt);

    MessageInfo theirs = parse_ok(stanza({{"id", "a"}, {"from", lid("55")}, {"sender_pn", pn("55")},
                                          {"sender_lid", lid("x")}}));
    EXPECT_FALSE(theirs.source.is_from_me);
    EXPECT_EQ(theirs.source.sender_alt, Jid("55", JidServer::Pn));
    EXPECT_EQ(theirs.source.chat, theirs.source.sender);
}

TEST(MessageStanza, NumericAttributeTable) {
    struct Case {
        const char* key;
        const char* value;
        std::uint32_t server_id;
        std::optional<std::int64_t> sts;
    };
    const Case cases[] = {
        {"server_id", "98", 0, std::nullopt},
        {"server_id", "99", 99, std::nullopt},
        {"server_id", "2147476647", 2147476647u, std::nullopt},
        {"server_id", "2147476648", 0, std::nullopt},
        {"server_id", "x", 0, std::nullopt},
        {"sts", "9223372036854775808", 0, std::nullopt},
        {"sts", "9223372036854775807", 0, std::int64_t{9223372036854775807}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        MessageInfo info = parse_ok(stanza(base({{c.key, c.value}})));
        EXPECT_EQ(info.server_id, c.server_id);
        EXPECT_EQ(info.sts, c.sts);
    }
}

TEST(MessageStanza, TimestampCategoryTypeEditOffline) {
    corvana_core::test::FixedTime clock(1'700'000'000'000);
    using corvana_core::time::UtcTime;
    struct Case {
        Attrs extra;
        std::int64_t millis;
    };
    const Case times[] = {
        {{}, 0},
        {{{"t", "abc"}}, 0},
        {{{"t", "+"}}, 0},
        {{{"t", "1700000001"}}, 1'700'000'001'000},
        {{{"t", "-5"}}, -5000},  // before 1970 stays negative
        {{{"t", "9223372036854775807"}}, 1'700'000'000'000},  // beyond the dates: now
    };
    for (const auto& c : times) {
        MessageInfo info = parse_ok(stanza(base(c.extra)));
        EXPECT_EQ(info.timestamp.time_since_epoch().count(), c.millis);
    }

    MessageInfo info = parse_ok(stanza(base({{"category", ""}, {"type", "medianotify"}, {"edit", "7"},
                                              {"offline", "0"}, {"notify", "Ann"}})));
    EXPECT_FALSE(info.category);
    EXPECT_EQ(info.type, (MessageStanzaType{MessageStanzaType::MediaNotify, {}}));
    EXPECT_EQ(info.edit.kind, EditAttribute::SenderRevoke);
    EXPECT_TRUE(info.is_offline);
    EXPECT_EQ(info.push_name, "Ann");

    MessageInfo peer = parse_ok(stanza(base({{"category", "peer"}, {"type", ""}})));
    EXPECT_TRUE(peer.is_peer());
    EXPECT_EQ(peer.type, (MessageStanzaType{MessageStanzaType::Other, ""}));
    EXPECT_FALSE(peer.is_offline);
    EXPECT_EQ(peer.edit.kind, EditAttribute::None);
}

TEST(EditAttributeText, Table) {
    struct Case {
        const char* text;
        EditAttribute::Kind kind;
        const char* other;
    };
    const Case cases[] = {
        {"", EditAttribute::None, ""},        {"1", EditAttribute::Edit, ""},
        {"2", EditAttribute::Pin, ""},        {"3", EditAttribute::Value3, ""},
        {"7", EditAttribute::SenderRevoke, ""}, {"8", EditAttribute::AdminRevoke, ""},
        {"4", EditAttribute::Other, "4"},     {"10", EditAttribute::Other, "10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EditAttribute e = EditAttribute::from_text(c.text);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.other, c.other);
    }
}

TEST(MessageStanza, MetaReportingAndBotChildren) {
    std::vector<std::uint8_t> tag(24, 0xAB);
    Node n = stanza(base({{"type", "poll"}}),
                    {NodeBuilder("meta")
                         .attrs({{"polltype", "quiz_creation"}, {"target_id", "T"},
                                 {"target_chat_jid", "bad@@"}, {"appdata", "d"}})
                         .build(),
                     NodeBuilder("reporting")
                         .children({NodeBuilder("reporting_tag").bytes(tag).build(),
                                    NodeBuilder("reporting_token").attr("v", "x").string_content("t").build()})
                         .build(),
                     NodeBuilder("bot")
                         .attrs({{"edit", "inner"}, {"edit_target_id", "E"}, {"sender_timestamp_ms", "1500"}})
                         .build()});
    MessageInfo info = parse_ok(n);
    ASSERT_TRUE(info.meta);
    EXPECT_EQ(info.meta->poll_type, corvana_core::PollType::QuizCreation);
    EXPECT_EQ(info.meta->target_id, "T");
    EXPECT_FALSE(info.meta->target_chat_jid);
    EXPECT_EQ(info.meta->appdata, "d");
    EXPECT_EQ(info.meta->reporting_tag, tag);
    EXPECT_FALSE(info.meta->reporting_token);  // text content is not bytes
    EXPECT_EQ(info.meta->reporting_token_version, 1u);
    ASSERT_TRUE(info.bot_info);
    EXPECT_EQ(info.bot_info->edit, corvana_core::BotEditType::Inner);
    EXPECT_EQ(info.bot_info->sender_timestamp->time_since_epoch().count(), 1500);

    // Not a poll: the poll type is not read; an unknown bot edit is absent.
    MessageInfo text = parse_ok(stanza(base({{"type", "text"}}),
                                       {NodeBuilder("meta").attr("polltype", "vote").build(),
                                        NodeBuilder("bot").attr("edit", "middle").build()}));
    EXPECT_FALSE(text.meta->poll_type);
    EXPECT_FALSE(text.bot_info->edit);
    EXPECT_EQ(corvana_core::messages::parse_edit_attr("middle").error().to_string(),
              "unknown BotEditType: middle");
}

TEST(VerifiedNameChild, AttributesThenCertificate) {
    corvana_proto::BusinessNameDetails details;
    details.serial = 77;
    details.issuer = "smb:rv";
    details.verified_name = "Shop";
    corvana_proto::BusinessNameCertificate cert;
    cert.details = corvana_proto::BusinessNameDetails::encode_to_vec(details).value();
    auto cert_bytes = corvana_proto::BusinessNameCertificate::encode_to_vec(cert).value();

    Node with_name = NodeBuilder("verified_name").attr("name", "Given").bytes(cert_bytes).build();
    auto a = corvana_core::verified_name::parse(with_name.as_ref());
    EXPECT_EQ(a.name, "Given");
    EXPECT_EQ(a.serial, "77");
    EXPECT_EQ(a.issuer, "smb:rv");
    EXPECT_EQ(a.certificate, cert_bytes);

    Node garbage = NodeBuilder("verified_name").attr("serial", "1").bytes({0xFF, 0xFF}).build();
    auto b = corvana_core::verified_name::parse(garbage.as_ref());
    EXPECT_FALSE(b.name);
    EXPECT_EQ(b.serial, "1");

    Node child_name = NodeBuilder("verified_name")
                          .children({NodeBuilder("name").string_content("Kid").build()})
                          .build();
    EXPECT_EQ(corvana_core::verified_name::parse(child_name.as_ref()).name, "Kid");

    MessageInfo info = parse_ok(stanza(base(), {std::move(with_name)}));
    ASSERT_TRUE(info.verified_name);
    EXPECT_EQ(info.verified_name->name, "Given");
}

TEST(MessageStanza, ExpiredStatus) {
    std::string status = Jid("status", JidServer::Broadcast).to_string();
    MessageInfo info = parse_ok(stanza({{"id", "s"}, {"from", status}, {"participant", pn("3")}, {"t", "1000"}}));
    {
        corvana_core::test::FixedTime exactly(1'000'000 + 86'400'000);
        EXPECT_FALSE(info.is_expired_status());
    }
    {
        corvana_core::test::FixedTime later(1'000'000 + 86'400'001);
        EXPECT_TRUE(info.is_expired_status());
        MessageInfo direct = parse_ok(stanza(base({{"t", "1000"}})));
        EXPECT_FALSE(direct.is_expired_status());
    }
}

}  // namespace
