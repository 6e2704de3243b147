#include <gtest/gtest.h>

#include "corvana_binary/binary.hpp"
#include "corvana_core/node_text.hpp"
#include "corvana_core/usync/usync_query.hpp"
#include "corvana_core/usync/usync_response.hpp"
#include "iq_answers.hpp"
#include "mivo_test_service/bytes.hpp"

namespace {

using namespace corvana_core;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_binary::NodeRef;
using P = UsyncProtocol;
using Attrs = std::vector<std::pair<corvana_binary::ShortString, std::string>>;

Jid pn(std::string_view u) { return Jid(u, JidServer::Pn); }
Jid lid(std::string_view u) { return Jid(u, JidServer::Lid); }

const Node& content_of(const InfoQuery& q) { return q.content->nodes()->front(); }

std::string text_of(const InfoQuery& q) { return node_text::fmt_text(content_of(q)); }

UsyncUser user_jid(Jid jid) {
    UsyncUser u;
    u.jid = std::move(jid);
    return u;
}

TEST(UsyncQueryEncode, DeviceQueryGolden) {
    UsyncUser u = user_jid(pn("15551230001"));
    u.device_sync = UsyncDeviceSync{1700000000, std::nullopt, "2:abc"};
    UsyncQuery q{{P{P::Devices{}}}, {u}, UsyncMode::Query, UsyncContext::Message};
    InfoQuery iq = q.to_node("1.2-3");
    EXPECT_EQ(iq.namespace_, "usync");
    EXPECT_EQ(iq.query_type, InfoQueryType::Get);
    EXPECT_EQ(iq.to, Jid("", JidServer::Pn));
    EXPECT_FALSE(iq.target || iq.id || iq.timeout);
    EXPECT_EQ(text_of(iq), "<usync sid=\"1.2-3\" mode=\"query\" context=\"message\" index=\"0\" last=\"true\">"
                           "<query><devices version=\"2\"/></query><list><user jid=\"" +
                               pn("15551230001").to_string() +
                               "\"><devices device_hash=\"2:abc\" ts=\"1700000000\"/></user></list></usync>");
    // The bytes of the whole stanza: the encoder's own output for the same node.
    Node stanza = std::move(iq).to_node({"1.2", nullptr}, std::string("1.2-9"));
    auto bytes = corvana_binary::binary::marshal(stanza);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(mivo_test_service::to_hex(*bytes),
              "00f80a1908ff831b2a9f1679042911fa0003f801f80c79fc03736964ff831b2a3f6a6d7d138f2d619bf802f8026df801f8030f5445f80271f801f8040e0cfaff8615551230001f03f801f8050f10fc05323a61626373ff051700000000");
    auto back = corvana_binary::binary::unmarshal(corvana_binary::SharedBytes(std::vector<std::uint8_t>(bytes->begin() + 1, bytes->end())));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->root().to_owned(), stanza);
}

TEST(UsyncQueryEncode, ContactCheckAndProtocols) {
    UsyncUser u;
    u.phone = "+15551230001";
    UsyncQuery q{{P{P::Contact{}}, P{P::Lid{}}, P{P::Business{}}, P{P::Username{}}}, {u}, UsyncMode::Query,
                 UsyncContext::Interactive};
    EXPECT_EQ(text_of(q.to_node("s")),
              "<usync sid=\"s\" mode=\"query\" context=\"interactive\" index=\"0\" last=\"true\"><query><contact/><lid/>"
              "<business><verified_name/></business><username/></query><list><user><contact>+15551230001</contact>"
              "</user></list></usync>");
    UsyncQuery q2{{P{P::Contact{true}}, P{P::Bot{}}, P{P::Feature{{UsyncFeature::Voip, UsyncFeature::Document}}}},
                  {user_jid(pn("1")), user_jid(pn("2"))}, UsyncMode::Full, UsyncContext::Voip};
    q2.users[0].persona_id = "p";
    EXPECT_EQ(text_of(q2.to_node("s")),
              "<usync sid=\"s\" mode=\"full\" context=\"voip\" index=\"0\" last=\"true\"><query>"
              "<contact addressing_mode=\"lid\"/><bot><profile v=\"1\"/></bot><feature><voip/><document/></feature>"
              "</query><list><user jid=\"" + pn("1").to_string() + "\"><bot><profile persona_id=\"p\"/></bot></user>"
              "<user jid=\"" + pn("2").to_string() + "\"><bot><profile/></bot></user></list></usync>");
}

TEST(UsyncQueryEncode, UserChildren) {
    struct Case { const char* name; UsyncUser user; std::vector<P> protocols; std::string children; };
    UsyncUser both;
    both.phone = "+1";
    both.username = "u";
    UsyncUser named;
    named.username = "u";
    named.username_pin = "1234";
    named.known_lid = lid("9");
    UsyncUser typed;
    typed.contact_type = "biz";
    UsyncUser expected_only;
    expected_only.device_sync = UsyncDeviceSync{std::nullopt, -5, std::nullopt};
    UsyncUser empty_sync;
    empty_sync.device_sync = UsyncDeviceSync{};
    UsyncUser token;
    token.tc_token = std::vector<std::uint8_t>{1, 2};
    token.known_lid = lid("9");
    Case cases[] = {
        {"phone wins", both, {P{P::Contact{}}}, "<contact>+1</contact>"},
        {"username form", named, {P{P::Contact{}}}, "<contact username=\"u\" pin=\"1234\" lid=\"" + lid("9").to_string() + "\"/>"},
        {"contact type", typed, {P{P::Contact{}}}, "<contact type=\"biz\"/>"},
        {"expected ts alone", expected_only, {P{P::Devices{}}}, "<devices expected_ts=\"-5\"/>"},
        {"empty device sync", empty_sync, {P{P::Devices{}}}, ""},
        {"token and lid", token, {P{P::Status{}}, P{P::Lid{}}, P{P::Picture{}}},
         "<tctoken><!-- 2 bytes --></tctoken><lid jid=\"" + lid("9").to_string() + "\"/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (const auto& child : UsyncQuery::user_node(c.protocols, c.user)) text += node_text::fmt_text(child);
        EXPECT_EQ(text, c.children);
    }
}

TEST(UsyncQueryCreate, ChecksInOrder) {
    using E = UsyncQueryError;
    auto make = [](std::vector<P> protocols, UsyncUser user) {
        return UsyncQuery::create(UsyncMode::Query, UsyncContext::Interactive, std::move(protocols), {std::move(user)});
    };
    auto with = [](auto&& set) {
        UsyncUser u = user_jid(Jid("1", JidServer::Pn));
        set(u);
        return u;
    };
    struct Case { const char* name; std::expected<UsyncQuery, E> result; std::string text; };
    Case cases[] = {
        {"no protocols", UsyncQuery::create(UsyncMode::Query, UsyncContext::Interactive, {}, {UsyncUser{}}),
         "a USync query must contain at least one protocol"},
        {"no users", UsyncQuery::create(UsyncMode::Query, UsyncContext::Interactive, {P{P::Lid{}}}, {}),
         "a USync query must contain at least one user"},
        {"duplicate", make({P{P::Lid{}}, P{P::Lid{}}}, user_jid(pn("1"))), "duplicate USync protocol: lid"},
        {"empty features", make({P{P::Feature{}}}, user_jid(pn("1"))), "the USync feature protocol requires at least one feature"},
        {"no identity", make({P{P::Lid{}}}, UsyncUser{}), "USync user at index 0 has no identity"},
        {"group jid", make({P{P::Lid{}}}, user_jid(Jid::group("1-2"))),
         "USync user at index 0 has an invalid JID: " + Jid::group("1-2").to_string()},
        {"agent", make({P{P::Lid{}}}, user_jid(Jid("1", JidServer::Bot, 1))),
         "USync user at index 0 has an invalid JID: " + Jid("1", JidServer::Bot, 1).to_string()},
        {"pn_jid on lid", make({P{P::Lid{}}}, with([](UsyncUser& u) { u.pn_jid = lid("2"); })),
         "USync user at index 0 has a non-PN pn_jid value"},
        {"empty phone", make({P{P::Contact{}}}, with([](UsyncUser& u) { u.phone = ""; })),
         "USync user at index 0 has an empty phone number"},
        {"phone without plus", make({P{P::Contact{}}}, with([](UsyncUser& u) { u.phone = "15551230001"; })),
         "USync user at index 0 has an invalid phone number"},
        {"phone leading zero", make({P{P::Contact{}}}, with([](UsyncUser& u) { u.phone = "+0123"; })),
         "USync user at index 0 has an invalid phone number"},
        {"plus alone", make({P{P::Contact{}}}, with([](UsyncUser& u) { u.phone = "+"; })),
         "USync user at index 0 has an invalid phone number"},
        {"16 digits", make({P{P::Contact{}}}, with([](UsyncUser& u) { u.phone = "+1234567890123456"; })),
         "USync user at index 0 has an invalid phone number"},
        {"empty username", make({P{P::Contact{}}}, with([](UsyncUser& u) { u.username = ""; })),
         "USync user at index 0 has an empty username"},
        {"pin alone", make({P{P::Contact{}}}, with([](UsyncUser& u) { u.username_pin = "1"; })),
         "USync user at index 0 has a username pin without a username"},
        {"known lid on pn", make({P{P::Lid{}}}, with([](UsyncUser& u) { u.known_lid = pn("2"); })),
         "USync user at index 0 has a non-LID known_lid value"},
        {"empty hash", make({P{P::Devices{}}}, with([](UsyncUser& u) { u.device_sync = UsyncDeviceSync{1, {}, ""}; })),
         "USync user at index 0 has an empty device hash"},
        {"conflict", make({P{P::Contact{}}}, with([](UsyncUser& u) { u.phone = "+1"; u.username = "x"; })),
         "USync user at index 0 has conflicting contact inputs"},
        {"contact input", make({P{P::Lid{}}}, with([](UsyncUser& u) { u.contact_type = "x"; })),
         "USync user at index 0 has contact input without the contact protocol"},
        {"device sync", make({P{P::Lid{}}}, with([](UsyncUser& u) { u.device_sync = UsyncDeviceSync{1, {}, {}}; })),
         "USync user at index 0 has device sync input without the devices protocol"},
        {"token", make({P{P::Lid{}}}, with([](UsyncUser& u) { u.tc_token = std::vector<std::uint8_t>{1}; })),
         "USync user at index 0 has a trusted-contact token without the status protocol"},
        {"persona", make({P{P::Lid{}}}, with([](UsyncUser& u) { u.persona_id = "p"; })),
         "USync user at index 0 has a persona ID without the bot protocol"},
        {"known lid unused", make({P{P::Contact{}}}, with([](UsyncUser& u) { u.known_lid = lid("2"); })),
         "USync user at index 0 has a known LID unused by the selected protocols"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.result);
        EXPECT_EQ(c.result.error().to_string(), c.text);
    }
    // Accepted: "+1", an all-absent device sync without the devices protocol, a known LID that
    // goes with a username lookup.
    EXPECT_TRUE(make({P{P::Contact{}}}, with([](UsyncUser& u) { u.phone = "+1"; })));
    EXPECT_TRUE(make({P{P::Lid{}}}, with([](UsyncUser& u) { u.device_sync = UsyncDeviceSync{}; })));
    EXPECT_TRUE(make({P{P::Contact{}}}, with([](UsyncUser& u) { u.username = "x"; u.known_lid = lid("2"); })));
    EXPECT_TRUE(make({P{P::Contact{}}}, with([](UsyncUser& u) { u.phone = "+123456789012345"; })));
    EXPECT_TRUE(make({P{P::Lid{}}}, user_jid(Jid("1", JidServer::HostedLid))));
}

Node usync_answer(std::vector<Node> result, std::vector<Node> users) {
    return NodeBuilder("iq").attr("type", "result").child(
        NodeBuilder("usync").children({NodeBuilder("result").children(std::move(result)).build(),
                                       NodeBuilder("list").children(std::move(users)).build()}).build()).build();
}

Node node(std::string_view tag, Attrs attrs = {}, std::vector<Node> kids = {}) {
    auto b = NodeBuilder::with_tag(corvana_binary::ShortString(tag));
    b.attrs(std::move(attrs));
    if (!kids.empty()) b.children(std::move(kids));
    return b.build();
}

Node user(std::vector<Node> kids, Attrs attrs = {{"jid", "1@" + std::string(corvana_binary::jid_server::name(JidServer::Pn))}}) {
    return node("user", std::move(attrs), std::move(kids));
}

std::expected<UsyncResponse, corvana_runtime::Error> parse_user(std::vector<Node> kids) {
    Node answer = usync_answer({}, {user(std::move(kids))});
    return usync::parse_response(answer.as_ref());
}

TEST(UsyncResponseParse, FixtureAnswers) {
    Node answer = mivo_iq_fixtures::iq_answer("usync_user_error");
    auto r = usync::parse_response(answer.as_ref());
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->users.size(), 1u);
    const auto* devices = r->users[0].result(UsyncProtocolResultTag::Devices);
    ASSERT_TRUE(devices && devices->error());
    EXPECT_EQ(*devices->error(), (IqErrorInfo{"rate-overlimit", 30, 429}));
    EXPECT_EQ(r->protocol_statuses, (std::vector<UsyncProtocolStatus>{{std::nullopt, std::nullopt, UsyncProtocolKind::Devices}}));

    Node bot = mivo_iq_fixtures::iq_answer("usync_bot");
    auto b = usync::parse_response(bot.as_ref());
    ASSERT_TRUE(b) << b.error().to_string();
    const auto* profile = b->users[0].result(UsyncProtocolResultTag::Bot)->get<UsyncBotProfile>();
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->name, "Helper");
    EXPECT_TRUE(profile->is_default);
    EXPECT_EQ(profile->persona_id, "p1");
    EXPECT_EQ(profile->prompts, (std::vector<UsyncBotPrompt>{{"*", "Hi"}}));
    EXPECT_EQ(profile->commands, (std::vector<UsyncBotCommand>{{"/x", "run"}}));
    EXPECT_EQ(profile->is_meta_created, true);
    EXPECT_EQ(profile->creator, (UsyncBotCreator{"Maker", std::nullopt}));
    EXPECT_EQ(profile->posing_as_professional, ProfessionalPosing{ProfessionalPosing::Known::No});
    const auto* features = b->users[0].result(UsyncProtocolResultTag::Feature)->get<UsyncFeatures>();
    EXPECT_EQ(features->features, (std::vector<UsyncFeatureValue>{{"1", UsyncFeature::Voip}}));
    EXPECT_EQ(*b->users[0].result(UsyncProtocolResultTag::DisappearingMode)->get<UsyncDisappearingMode>(),
              (UsyncDisappearingMode{86400, 1700000000, false}));
}

TEST(UsyncResponseParse, ProtocolResults) {
    auto one = [](Node child) {
        auto r = parse_user({std::move(child)});
        EXPECT_TRUE(r) << r.error().to_string();
        return r ? r->users.at(0).results.at(0) : UsyncProtocolResult{};
    };
    EXPECT_EQ(*one(node("status", {{"code", "401"}})).get<UsyncStatus>(), (UsyncStatus{"", std::nullopt}));
    EXPECT_EQ(*one(node("status")).get<UsyncStatus>(), (UsyncStatus{}));
    EXPECT_EQ(*one(NodeBuilder("status").string_content("").build()).get<UsyncStatus>(), (UsyncStatus{}));
    auto kil_only = one(node("devices", {}, {NodeBuilder("key-index-list").attr("ts", "5").build()}));
    EXPECT_EQ(*kil_only.get<UsyncDevices>(), (UsyncDevices{std::nullopt, UsyncKeyIndexList{5, std::nullopt, std::nullopt}}));
    EXPECT_EQ(one(node("disappearing_mode", {{"t", "7"}})).get<UsyncDisappearingMode>()->duration, 0u);
    EXPECT_EQ(one(node("lid", {{"val", Jid("5", JidServer::HostedLid).to_string()}})).get<UsyncLid>()->lid,
              Jid("5", JidServer::HostedLid));
    EXPECT_TRUE(one(node("picture", {}, {node("error", {{"code", "404"}})})).error());
    auto device = one(node("devices", {}, {node("device-list", {}, {node("device", {{"id", "65535"}, {"is_hosted", "true"}}), node("x")})}));
    EXPECT_EQ(device.get<UsyncDevices>()->device_list->devices, (std::vector<UsyncDevice>{{std::nullopt, 65535, true}}));
    EXPECT_EQ(one(node("text_status", {{"text", "away"}, {"ephemeral_duration_sec", "60"}}, {node("emoji", {{"content", "x"}})}))
                  .get<UsyncTextStatus>()->emoji,
              "x");
    auto business = one(node("business", {{"pn_jid", "not a jid"}}, {node("verified_name", {}, {node("error")})}));
    EXPECT_EQ(*business.get<UsyncBusiness>(), UsyncBusiness{});
}

TEST(UsyncResponseParse, Failures) {
    struct Case { const char* name; Node answer; std::string error; };
    auto kil = [](Node list) { return usync_answer({}, {user({node("devices", {}, {std::move(list)})})}); };
    Case cases[] = {
        {"no usync", node("iq"), "USync response is missing <usync>"},
        {"no list", node("iq", {}, {node("usync", {}, {node("result")})}), "USync response is missing <list>"},
        {"device id too big", usync_answer({}, {user({node("devices", {}, {node("device-list", {}, {node("device", {{"id", "65536"}})})})})}),
         "'id' value 65536 exceeds u16"},
        {"device without id", usync_answer({}, {user({node("devices", {}, {node("device-list", {}, {node("device", {{"id", "x"}})})})})}),
         "USync device is missing 'id'"},
        {"key index too big",
         usync_answer({}, {user({node("devices", {}, {node("device-list", {}, {node("device", {{"id", "1"}, {"key-index", "4294967296"}})})})})}),
         "'key-index' value 4294967296 exceeds u32"},
        {"text key list", kil(NodeBuilder("key-index-list").attr("ts", "1").string_content("x").build()),
         "USync key-index-list contains non-binary signed key bytes"},
        {"key list without ts", kil(node("key-index-list")), "USync key-index-list is missing 'ts'"},
        {"no t", usync_answer({}, {user({node("disappearing_mode", {{"duration", "1"}})})}),
         "USync disappearing mode is missing 't'"},
        {"pn lid", usync_answer({}, {user({node("lid", {{"val", pn("1").to_string()}})})}),
         "<lid> contains a non-LID 'val' attribute"},
        {"picture without id", usync_answer({}, {user({node("picture")})}), "<picture> is missing required 'id' attribute"},
        {"bot without profile", usync_answer({}, {user({node("bot")})}), "<bot> is missing required <profile> child"},
        {"bot without name", usync_answer({}, {user({node("bot", {}, {node("profile")})})}),
         "<profile> is missing required <name> child"},
        {"contact without type", usync_answer({}, {user({node("contact")})}), "Missing required attribute: type"},
        {"error code too big", usync_answer({}, {user({node("status", {}, {node("error", {{"code", "70000"}})})})}),
         "'code' value 70000 exceeds u16"},
        {"refresh too big", usync_answer({node("devices", {{"refresh", "4294967296"}})}, {}),
         "'refresh' value 4294967296 exceeds u32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = usync::parse_response(c.answer.as_ref());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), c.error);
    }
    auto bad_jid = usync::parse_response(usync_answer({}, {user({}, {{"jid", "x@nowhere"}})}).as_ref());
    ASSERT_FALSE(bad_jid);
    EXPECT_NE(bad_jid.error().to_string().find("Invalid JID: x@nowhere"), std::string::npos);
}

TEST(UsyncResponseParse, UsersAndTags) {
    Node answer = usync_answer({node("foo"), node("lid")},
                               {user({node("devices")}, {}), user({node("contact", {{"type", "out"}})}, {}),
                                node("other"), user({node("foo"), node("username")})});
    auto r = usync::parse_response(answer.as_ref());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->protocol_statuses.size(), 1u);
    ASSERT_EQ(r->users.size(), 2u);  // the one without jid and contact is dropped
    EXPECT_FALSE(r->users[0].jid);
    EXPECT_EQ(r->users[1].results.size(), 1u);  // "foo" is skipped
    EXPECT_EQ(usync_protocol_kind::from_str("x").error().to_string(), "unknown UsyncProtocolKind: x");
    EXPECT_EQ(usync_protocol_result_tag::from_str("x").error().to_string(), "unknown UsyncProtocolResultTag: x");
}

}  // namespace
