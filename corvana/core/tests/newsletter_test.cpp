#include "corvana_core/newsletter/newsletter.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_json/writer.hpp"
#include "corvana_proto/schema/message.hpp"

namespace corvana_core::newsletter {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_json::Value;

Value json(std::string_view text) {
    auto v = corvana_json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v.value_or(Value());
}

NewsletterMetadata read(std::string_view text) {
    auto m = NewsletterMetadata::from_json(json(text));
    EXPECT_TRUE(m.has_value()) << text;
    return m.value_or(NewsletterMetadata{});
}

// An answer with the id and one "thread_metadata" member or viewer part.
std::string with_thread(std::string_view members) {
    return R"({"id":"123@newsletter","thread_metadata":{)" + std::string(members) + "}}";
}
std::string with_viewer(std::string_view members) {
    return R"({"id":"123@newsletter","viewer_metadata":{)" + std::string(members) + "}}";
}

TEST(NewsletterMetadata, ReadsAFullAnswer) {
    const auto m = read(R"({
        "id": "123@newsletter",
        "state": {"type": "geosuspended"},
        "thread_metadata": {
            "creation_time": "1700000000",
            "name": {"text": "Channel"},
            "description": {"text": "About"},
            "picture": {"direct_path": "/p"},
            "preview": {"direct_path": "/q"},
            "invite": "AbC",
            "subscribers_count": "1200",
            "verification": "VERIFIED"
        },
        "viewer_metadata": {
            "settings": [{"type": "MUTE_ADMIN_ACTIVITY", "value": "ON"},
                         {"type": "MUTE_FOLLOWER_ACTIVITY", "value": "OFF"}],
            "role": "owner"
        }
    })");
    EXPECT_EQ(m.id, Jid("123", JidServer::Newsletter));
    EXPECT_EQ(m.creation_time, 1700000000u);
    EXPECT_EQ(m.name, "Channel");
    EXPECT_EQ(m.description, "About");
    EXPECT_EQ(m.picture, "/p");
    EXPECT_EQ(m.preview, "/q");
    EXPECT_EQ(m.invite, "AbC");
    EXPECT_EQ(m.subscribers_count, 1200u);
    EXPECT_EQ(m.verification, NewsletterVerification::Verified);
    EXPECT_EQ(m.state, NewsletterState::GeoSuspended);
    EXPECT_EQ(m.mute_admin_activity, true);
    EXPECT_EQ(m.mute_follower_activity, false);
    EXPECT_EQ(m.role, NewsletterRole::Owner);
}

TEST(NewsletterMetadata, AnIdAloneGivesTheDefaults) {
    const auto m = read(R"({"id":"1@newsletter"})");
    EXPECT_EQ(m.creation_time, std::nullopt);
    EXPECT_EQ(m.name, "");
    EXPECT_EQ(m.description, std::nullopt);
    EXPECT_EQ(m.picture, std::nullopt);
    EXPECT_EQ(m.subscribers_count, 0u);
    EXPECT_EQ(m.verification, NewsletterVerification::Unverified);
    EXPECT_EQ(m.state, NewsletterState::Active);
    EXPECT_EQ(m.mute_admin_activity, std::nullopt);
    EXPECT_EQ(m.role, std::nullopt);
}

TEST(NewsletterMetadata, CountsAndTimesComeOnlyAsDecimalStrings) {
    struct Case {
        std::string value;
        std::uint64_t subscribers;
        std::optional<std::uint64_t> creation;
    };
    const Case cases[] = {
        {R"("1200")", 1200, 1200},
        {"1200", 0, std::nullopt},  // a JSON number counts as absent
        {R"("-5")", 0, std::nullopt},
        {R"("+7")", 7, 7},
        {R"("+")", 0, std::nullopt},
        {R"("")", 0, std::nullopt},
        {R"("12a")", 0, std::nullopt},
        {R"("18446744073709551615")", 18446744073709551615u, 18446744073709551615u},
        {R"("18446744073709551616")", 0, std::nullopt},
        {"null", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto m = read(
            with_thread(R"("subscribers_count":)" + c.value + R"(,"creation_time":)" + c.value));
        EXPECT_EQ(m.subscribers_count, c.subscribers);
        EXPECT_EQ(m.creation_time, c.creation);
    }
}

TEST(NewsletterMetadata, TextsFollowTheirOwnRules) {
    // An empty description is none; an empty picture path stays an empty path.
    const auto empty = read(with_thread(
        R"("description":{"text":""},"picture":{"direct_path":""},"preview":{"direct_path":1})"));
    EXPECT_EQ(empty.description, std::nullopt);
    EXPECT_EQ(empty.picture, "");
    EXPECT_EQ(empty.preview, std::nullopt);
    EXPECT_EQ(read(with_thread(R"("name":{"text":5})")).name, "");
    EXPECT_EQ(read(with_thread(R"("name":"plain")")).name, "");
    EXPECT_EQ(read(with_thread(R"("verification":"verified")")).verification,
              NewsletterVerification::Unverified);
    EXPECT_EQ(read(with_thread(R"("invite":"")")).invite, "");
}

TEST(NewsletterMetadata, RoleIgnoresLetterCaseAndStateDoesNot) {
    struct Case {
        std::string role;
        std::optional<NewsletterRole> expected;
    };
    const Case roles[] = {
        {R"("ADMIN")", NewsletterRole::Admin}, {R"("Subscriber")", NewsletterRole::Subscriber},
        {R"("guest")", NewsletterRole::Guest}, {R"("moderator")", std::nullopt},
        {R"("owners")", std::nullopt},         {"1", std::nullopt},
    };
    for (const auto& c : roles) {
        SCOPED_TRACE(c.role);
        EXPECT_EQ(read(with_viewer(R"("role":)" + c.role)).role, c.expected);
    }
    struct StateCase {
        std::string state;
        NewsletterState expected;
    };
    const StateCase states[] = {
        {R"({"type":"suspended"})", NewsletterState::Suspended},
        {R"({"type":"SUSPENDED"})", NewsletterState::Active},
        {R"({"type":"geosuspended"})", NewsletterState::GeoSuspended},
        {R"({"type":"whatever"})", NewsletterState::Active},
        {R"("suspended")", NewsletterState::Active},
    };
    for (const auto& c : states) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(read(R"({"id":"1@newsletter","state":)" + c.state + "}").state, c.expected);
    }
}

TEST(NewsletterMetadata, TheFirstMatchingSettingDecides) {
    struct Case {
        std::string name;
        std::string settings;
        std::optional<bool> admin;
        std::optional<bool> follower;
    };
    const Case cases[] = {
        {"only the admin entry", R"([{"type":"MUTE_ADMIN_ACTIVITY","value":"ON"}])", true,
         std::nullopt},
        {"lower-case value", R"([{"type":"MUTE_ADMIN_ACTIVITY","value":"on"}])", std::nullopt,
         std::nullopt},
        {"first entry wins",
         R"([{"type":"MUTE_ADMIN_ACTIVITY","value":"OFF"},{"type":"MUTE_ADMIN_ACTIVITY","value":"ON"}])",
         false, std::nullopt},
        {"first entry with a bad value still decides",
         R"([{"type":"MUTE_ADMIN_ACTIVITY","value":1},{"type":"MUTE_ADMIN_ACTIVITY","value":"ON"}])",
         std::nullopt, std::nullopt},
        {"elements that are not objects are skipped",
         R"([1,"x",null,{"type":"MUTE_FOLLOWER_ACTIVITY","value":"ON"}])", std::nullopt, true},
        {"type compared exactly", R"([{"type":"mute_admin_activity","value":"ON"}])", std::nullopt,
         std::nullopt},
        {"not an array", R"({"type":"MUTE_ADMIN_ACTIVITY","value":"ON"})", std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = read(with_viewer(R"("settings":)" + c.settings));
        EXPECT_EQ(m.mute_admin_activity, c.admin);
        EXPECT_EQ(m.mute_follower_activity, c.follower);
    }
}

TEST(NewsletterMetadata, OnlyTheIdFails) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"{}", "missing newsletter id"},
        {R"({"id":123})", "missing newsletter id"},
        {R"({"id":null})", "missing newsletter id"},
        {R"(["123@newsletter"])", "missing newsletter id"},
        {R"("123@newsletter")", "missing newsletter id"},
        {R"({"id":"123@nowhere"})",
         "invalid newsletter id: Invalid JID format: unknown server: nowhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto m = NewsletterMetadata::from_json(json(c.text));
        ASSERT_FALSE(m.has_value());
        EXPECT_EQ(m.error().to_string(), c.message);
    }
}

TEST(NewsletterMetadata, ItsAnswerShapeReadsBackTheSame) {
    auto m = read(R"({"id":"9@newsletter","thread_metadata":{"name":{"text":"n"}}})");
    for (int round = 0; round < 2; ++round) {
        const auto back = NewsletterMetadata::from_json(m.to_json());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, m);
        m.creation_time = 5;
        m.description = "d";
        m.picture = "";
        m.preview = "/p";
        m.invite = "i";
        m.subscribers_count = 18446744073709551615u;
        m.verification = NewsletterVerification::Verified;
        m.state = NewsletterState::Suspended;
        m.mute_admin_activity = false;
        m.mute_follower_activity = true;
        m.role = NewsletterRole::Subscriber;
    }
}

TEST(NewsletterRequests, VariablesAreWrittenInTheirOrder) {
    EXPECT_EQ(
        corvana_json::to_string(NewsletterFetchInput("123@newsletter", "JID").variables()),
        R"({"fetch_creation_time":true,"fetch_full_image":true,"fetch_pinned_messages":false,)"
        R"("fetch_status_metadata":false,"fetch_viewer_metadata":true,"fetch_wamo_sub":false,)"
        R"("input":{"key":"123@newsletter","type":"JID","view_role":"GUEST"}})");
    const Jid channel("123", JidServer::Newsletter);
    EXPECT_EQ(
        corvana_json::to_string(
            NewsletterUserSetting::variables(channel, "MUTE_ADMIN_ACTIVITY", false)),
        R"({"input":{"newsletter_id":"123@newsletter","type":"MUTE_ADMIN_ACTIVITY","value":"OFF"}})");
    EXPECT_EQ(
        corvana_json::to_string(
            NewsletterUserSetting::variables(channel, "MUTE_ADMIN_ACTIVITY", true)),
        R"({"input":{"newsletter_id":"123@newsletter","type":"MUTE_ADMIN_ACTIVITY","value":"ON"}})");
}

TEST(NewsletterRequests, MessagesNodeHasBeforeOnlyWhenGiven) {
    const Jid channel("123", JidServer::Newsletter);
    const Node plain = NewsletterMessages::messages_node(channel, 50, std::nullopt);
    EXPECT_EQ(plain.tag, "messages");
    ASSERT_EQ(plain.attrs.size(), 3u);
    const auto attrs = plain.attrs.items();
    EXPECT_EQ(attrs[0].key, "type");
    EXPECT_EQ(attrs[0].value.to_string(), "jid");
    EXPECT_EQ(attrs[1].key, "jid");
    ASSERT_NE(attrs[1].value.jid(), nullptr);
    EXPECT_EQ(*attrs[1].value.jid(), channel);
    EXPECT_EQ(attrs[2].key, "count");
    EXPECT_EQ(attrs[2].value.to_string(), "50");
    EXPECT_FALSE(plain.content.has_value());

    const Node paged = NewsletterMessages::messages_node(channel, 10, "777");
    ASSERT_EQ(paged.attrs.size(), 4u);
    EXPECT_EQ(paged.attrs.items()[3].key, "before");
    EXPECT_EQ(paged.attrs.items()[3].value.to_string(), "777");
}

TEST(NewsletterRequests, MessagesQueryIsAGetToTheService) {
    const Jid channel("123", JidServer::Newsletter);
    InfoQuery query = NewsletterMessages::query(channel, 20, "99");
    EXPECT_EQ(query.namespace_, "newsletter");
    EXPECT_EQ(query.query_type, InfoQueryType::Get);
    EXPECT_EQ(query.to, Jid("", JidServer::Pn));
    EXPECT_FALSE(query.target.has_value());
    ASSERT_TRUE(query.content.has_value());
    ASSERT_NE(query.content->nodes(), nullptr);
    ASSERT_EQ(query.content->nodes()->size(), 1u);
    EXPECT_EQ(query.content->nodes()->front(), NewsletterMessages::messages_node(channel, 20, "99"));

    const RequestIdSource ids{"n", std::make_shared<std::atomic<std::uint64_t>>(0)};
    const Node iq = std::move(query).to_node(ids, std::nullopt);
    EXPECT_EQ(iq.attr_text("xmlns"), "newsletter");
    EXPECT_EQ(iq.attr_text("type"), "get");
    EXPECT_EQ(iq.attr_text("to"), Jid("", JidServer::Pn).to_string());
    ASSERT_NE(iq.child_by_tag("messages"), nullptr);
    EXPECT_EQ(iq.child_by_tag("messages")->attr_text("before"), "99");
}

Node answer(std::vector<Node> messages) {
    return NodeBuilder("iq")
        .child(NodeBuilder("messages").children(std::move(messages)).build())
        .build();
}

std::vector<std::uint8_t> encoded_text(std::string text) {
    corvana_proto::Message m;
    m.conversation = std::move(text);
    return corvana_proto::Message::encode_to_vec(m).value();
}

TEST(NewsletterMessageList, ReadsEveryField) {
    const auto list = NewsletterMessage::parse_list(answer({
        NodeBuilder("message")
            .attr("server_id", "+42")
            .attr("id", "M1")
            .attr("t", "1700000000")
            .attr("type", "poll")
            .attr("edit", "7")
            .attr("is_sender", "true")
            .children({
                NodeBuilder("plaintext")
                    .attr("mediatype", "image")
                    .bytes(encoded_text("hi"))
                    .build(),
                NodeBuilder("reactions")
                    .children(
                        {NodeBuilder("reaction").attr("code", "+1").attr("count", "3").build(),
                         NodeBuilder("reaction").attr("count", "9").build(),
                         NodeBuilder("reaction").attr("code", "x").build()})
                    .build(),
                NodeBuilder("votes")
                    .children({NodeBuilder("vote")
                                   .attr("count", "2")
                                   .bytes(std::vector<std::uint8_t>(32, 7))
                                   .build(),
                               NodeBuilder("vote")
                                   .attr("count", "2")
                                   .bytes(std::vector<std::uint8_t>(31, 7))
                                   .build(),
                               NodeBuilder("vote").bytes(std::vector<std::uint8_t>(32, 8)).build(),
                               NodeBuilder("vote")
                                   .attr("count", "x")
                                   .bytes(std::vector<std::uint8_t>(32, 9))
                                   .build()})
                    .build(),
                NodeBuilder("meta")
                    .attr("original_msg_t", "11")
                    .attr("msg_edit_t", "bad")
                    .attr("polltype", "vote")
                    .attr("contenttype", "ct")
                    .attr("questiontype", "reply")
                    .attr("message_association_type", "fancy")
                    .attr("is_wamo_sub", "true")
                    .child(NodeBuilder("admin_profile")
                               .attr("id", "A")
                               .children({NodeBuilder("name").string_content("Admin").build(),
                                          NodeBuilder("picture").attr("direct_path", "/a").build()})
                               .build())
                    .build(),
                NodeBuilder("forwards_count").attr("count", "4").build(),
                NodeBuilder("views_count").attr("count", "nope").build(),
                NodeBuilder("rcat").bytes({1, 2}).build(),
            })
            .build(),
    }));
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    const NewsletterMessage& m = list->front();
    EXPECT_EQ(m.server_id, 42u);
    EXPECT_EQ(m.id, "M1");
    EXPECT_EQ(m.timestamp, 1700000000u);
    EXPECT_EQ(m.stanza_type, NewsletterStanzaType{NewsletterStanzaKind::Poll});
    EXPECT_EQ(m.edit, NewsletterEdit{NewsletterEditKind::SenderRevoke});
    EXPECT_TRUE(m.is_sender);
    ASSERT_NE(m.message, nullptr);
    EXPECT_EQ(m.message->conversation, "hi");
    EXPECT_EQ(m.media_type, NewsletterMediaType{NewsletterMediaType::Known::Image});
    // A reaction without a code is left out; one without a count counts 0.
    EXPECT_EQ(m.reactions, (std::vector<NewsletterReaction>{{"+1", 3}, {"x", 0}}));
    ASSERT_EQ(m.votes.size(), 1u);
    EXPECT_EQ(m.votes[0].option_hash[0], 7);
    EXPECT_EQ(m.votes[0].count, 2u);
    ASSERT_TRUE(m.meta.has_value());
    EXPECT_EQ(m.meta->original_msg_t, 11u);
    EXPECT_EQ(m.meta->msg_edit_t, std::nullopt);
    EXPECT_EQ(m.meta->poll_type, NewsletterPollType::Vote);
    EXPECT_EQ(m.meta->content_type, "ct");
    EXPECT_EQ(m.meta->question_type, NewsletterQuestionType{NewsletterQuestionKind::Reply});
    EXPECT_EQ(m.meta->association_type, NewsletterAssociationType{std::string("fancy")});
    EXPECT_TRUE(m.meta->is_wamo_sub);
    ASSERT_TRUE(m.meta->admin_profile.has_value());
    EXPECT_EQ(m.meta->admin_profile->id, "A");
    EXPECT_EQ(m.meta->admin_profile->name, "Admin");
    EXPECT_EQ(m.meta->admin_profile->picture_id, std::nullopt);
    EXPECT_EQ(m.meta->admin_profile->picture_direct_path, "/a");
    EXPECT_EQ(m.forwards_count, 4u);
    EXPECT_EQ(m.views_count, std::nullopt);
    EXPECT_EQ(m.responses_count, std::nullopt);
    EXPECT_EQ(m.rcat, (std::vector<std::uint8_t>{1, 2}));
}

TEST(NewsletterMessageList, SkipsOnlyMessagesWithoutAServerId) {
    const auto list = NewsletterMessage::parse_list(answer({
        NodeBuilder("message").attr("server_id", "12ab").build(),
        NodeBuilder("message").attr("t", "1").build(),
        NodeBuilder("message").attr("server_id", "-1").build(),
        NodeBuilder("other").attr("server_id", "5").build(),
        NodeBuilder("message")
            .attr("server_id", "1")
            .attr("t", "soon")
            .attr("type", "text")
            .attr("edit", "")
            .build(),
        NodeBuilder("message")
            .attr("server_id", "2")
            .attr("type", "text")
            .attr("edit", "4")
            .child(NodeBuilder("meta").attr("polltype", "vote").build())
            .build(),
        NodeBuilder("message")
            .attr("server_id", "3")
            .attr("type", "story")
            .child(NodeBuilder("plaintext").bytes({0xFF}).build())
            .build(),
    }));
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 3u);
    const auto& first = (*list)[0];
    EXPECT_EQ(first.server_id, 1u);
    EXPECT_EQ(first.timestamp, 0u);  // letters in "t" keep the message
    EXPECT_EQ(first.id, "");
    // An empty "edit" is a recognised value, not a missing attribute.
    EXPECT_EQ(first.edit, NewsletterEdit{NewsletterEditKind::Empty});
    EXPECT_EQ(first.meta, std::nullopt);
    // A poll type on a text message is not read.
    ASSERT_TRUE((*list)[1].meta.has_value());
    EXPECT_EQ((*list)[1].meta->poll_type, std::nullopt);
    EXPECT_EQ((*list)[1].edit, NewsletterEdit{std::string("4")});
    EXPECT_EQ((*list)[2].stanza_type, NewsletterStanzaType{std::string("story")});
    EXPECT_EQ((*list)[2].message, nullptr);  // not a message
    EXPECT_EQ((*list)[2].media_type, std::nullopt);
}

TEST(NewsletterMessageList, EditAttributeValues) {
    struct Case {
        std::optional<std::string> text;  // none leaves the attribute out
        std::optional<NewsletterEdit> edit;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", NewsletterEdit{NewsletterEditKind::Empty}},  // present but empty: still a value
        {"1", NewsletterEdit{NewsletterEditKind::Edit}},
        {"2", NewsletterEdit{NewsletterEditKind::Pin}},
        {"3", NewsletterEdit{NewsletterEditKind::Three}},
        {"7", NewsletterEdit{NewsletterEditKind::SenderRevoke}},
        {"8", NewsletterEdit{NewsletterEditKind::AdminRevoke}},
        {"10", NewsletterEdit{std::string("10")}},
        {" 1", NewsletterEdit{std::string(" 1")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("<none>"));
        NodeBuilder message("message");
        message.attr("server_id", "1");
        if (c.text) message.attr("edit", *c.text);
        const auto list = NewsletterMessage::parse_list(answer({message.build()}));
        ASSERT_TRUE(list.has_value());
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ((*list)[0].edit, c.edit);
    }
}

TEST(NewsletterMessageList, MediaTypeIsReadAsItsKind) {
    struct Case {
        const char* name;
        std::optional<std::string> text;  // the "mediatype" attribute; none leaves it out
        std::optional<NewsletterMediaType> media_type;
    };
    const Case cases[] = {
        {"known", "image", NewsletterMediaType{NewsletterMediaType::Known::Image}},
        {"first of the list", "1p_sticker",
         NewsletterMediaType{NewsletterMediaType::Known::FirstPartySticker}},
        {"case counts", "Image", NewsletterMediaType{NewsletterMediaType::Other{"Image"}}},
        {"empty text is kept", "", NewsletterMediaType{NewsletterMediaType::Other{""}}},
        {"no attribute", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NodeBuilder plaintext("plaintext");
        if (c.text) plaintext.attr("mediatype", *c.text);
        const auto list = NewsletterMessage::parse_list(answer({
            NodeBuilder("message").attr("server_id", "1").child(plaintext.build()).build(),
        }));
        ASSERT_TRUE(list.has_value());
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ(list->front().media_type, c.media_type);
    }
}

TEST(NewsletterMessageList, NeedsTheMessagesChild) {
    const auto missing = NewsletterMessage::parse_list(NodeBuilder("iq").build());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_string(), "missing <messages> in newsletter response");

    const auto empty = NewsletterMessage::parse_list(
        NodeBuilder("iq").child(NodeBuilder("messages").build()).build());
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace corvana_core::newsletter
