#include <gtest/gtest.h>

#include "corvana_core/node_text.hpp"
#include "corvana_core/usync/usync_requests.hpp"
#include "iq_answers.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace {

using namespace corvana_core;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_runtime::log::Level;
using Attrs = std::vector<std::pair<corvana_binary::ShortString, std::string>>;

Jid pn(std::string_view u, std::uint16_t device = 0, std::uint8_t agent = 0) { return Jid(u, JidServer::Pn, agent, device); }
Jid lid(std::string_view u) { return Jid(u, JidServer::Lid); }

std::string text_of(const InfoQuery& q) { return node_text::fmt_text(q.content->nodes()->front()); }

Node node(std::string_view tag, Attrs attrs = {}, std::vector<Node> kids = {}) {
    auto b = NodeBuilder::with_tag(corvana_binary::ShortString(tag));
    b.attrs(std::move(attrs));
    if (!kids.empty()) b.children(std::move(kids));
    return b.build();
}

Node answer(std::vector<Node> result, std::vector<Node> users) {
    return node("iq", {{"type", "result"}}, {node("usync", {}, {node("result", {}, std::move(result)), node("list", {}, std::move(users))})});
}

TEST(UsyncRequests, Builders) {
    DeviceListRequest devices{{pn("1"), pn("2", 3)}, "s1", {{pn("1"), KnownDeviceList{"2:h", 17}}}};
    auto q = usync::build_device_list_iq(devices);
    ASSERT_TRUE(q);
    EXPECT_EQ(text_of(*q), "<usync sid=\"s1\" mode=\"query\" context=\"message\" index=\"0\" last=\"true\"><query>"
                           "<devices version=\"2\"/></query><list><user jid=\"" + pn("1").to_string() +
                           "\"><devices device_hash=\"2:h\" ts=\"17\"/></user><user jid=\"" + pn("2").to_string() +
                           "\"/></list></usync>");
    EXPECT_EQ(usync::build_lid_iq({{pn("1")}, ""}).error(), UsyncQueryError{UsyncQueryError::EmptySid{}});
    EXPECT_EQ(usync::build_lid_iq({{pn("1")}, ""}).error().to_string(), "USync sid must not be empty");

    ContactRequest contacts{{ContactPhone{"15551230001", "900"}, ContactPhone{"+1 555", {}}, ContactPhone{"", {}}, pn("7")},
                            false, "s"};
    auto c = usync::build_contact_iq(contacts);
    ASSERT_TRUE(c);
    EXPECT_EQ(text_of(*c), "<usync sid=\"s\" mode=\"query\" context=\"interactive\" index=\"0\" last=\"true\"><query><contact/>"
                           "<lid/><business><verified_name/></business><username/></query><list><user><contact>+15551230001"
                           "</contact><lid jid=\"" + lid("900").to_string() + "\"/></user><user><contact>+1 555</contact>"
                           "</user><user><contact></contact></user><user jid=\"" + pn("7").to_string() + "\"/></list></usync>");
    contacts.skip_contact_protocol = true;
    EXPECT_NE(text_of(*usync::build_contact_iq(contacts)).find("<query><lid/><business>"), std::string::npos);

    UserInfoRequest info{{pn("1"), Jid("5", JidServer::Group, 3)}, "s", {{pn("1").to_string(), {9}}}};
    auto u = usync::build_user_info_iq(info);
    ASSERT_TRUE(u);
    EXPECT_EQ(text_of(*u), "<usync sid=\"s\" mode=\"full\" context=\"background\" index=\"0\" last=\"true\"><query>"
                           "<business><verified_name/></business><status/><picture/><devices version=\"2\"/><lid/>"
                           "<username/></query><list><user jid=\"" + pn("1").to_string() +
                           "\"><tctoken><!-- 1 bytes --></tctoken></user><user jid=\"" +
                           Jid("5", JidServer::Group, 3).to_string() + "\"/></list></usync>");
    EXPECT_EQ(usync::query_address(Jid("1", JidServer::Lid, 2, 4)), Jid("1", JidServer::Lid));
    EXPECT_EQ(usync::query_address(Jid("1", JidServer::Bot, 2, 4)).agent, 2);
}

TEST(UsyncRequests, DeviceListAnswerPairsLids) {
    Node fixture = mivo_iq_fixtures::iq_answer("usync_devices");
    DeviceListRequest request{{pn("15551230001"), pn("15551230002")}, "s", {}};
    mivo_test_service::LogCapture logs;
    auto r = usync::parse_device_list(request, fixture.as_ref());
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->device_lists.size(), 2u);
    EXPECT_EQ(r->device_lists[0].devices.size(), 2u);
    EXPECT_EQ(r->device_lists[0].hash, "2:abc");
    EXPECT_EQ(r->lid_pairs, (std::vector<LidPair>{{"15551230002", "900"}}));

    DeviceListRequest more{{pn("15551230001"), pn("15551230003")}, "s", {}};
    auto missing = usync::parse_device_list(more, fixture.as_ref());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "device-list response omitted user " + pn("15551230003").to_string());
}

TEST(UsyncRequests, DeviceListRules) {
    mivo_test_service::LogCapture logs;
    auto dev = [](std::string_view id) { return node("device", {{"id", std::string(id)}}); };
    Node a = answer({node("devices", {}, {node("error", {{"code", "500"}})})},
                    {node("user", {{"jid", pn("1").to_string()}}, {node("devices", {}, {node("device-list", {}, {dev("0"), dev("2")})})}),
                     node("user", {{"jid", pn("2").to_string()}}, {node("devices", {}, {node("device-list", {}, {dev("3")})})}),
                     node("user", {{"jid", pn("3").to_string()}}, {node("devices", {}, {node("error", {{"code", "404"}})})}),
                     node("user", {{"jid", pn("4").to_string()}}, {node("status")})});
    auto parsed = usync::parse_response(a.as_ref());
    ASSERT_TRUE(parsed);
    auto r = usync::parse_user_device_list(*parsed);
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->device_lists.size(), 1u);
    EXPECT_EQ(r->device_lists[0].devices, (std::vector<UsyncDevice>{{std::nullopt, 0, false}}));
    EXPECT_EQ(logs.count(Level::Warn, "usync devices error 500; continuing with returned users"), 1u);
    EXPECT_EQ(logs.count(Level::Warn, "User " + pn("1").to_string() +
                                          " has companion devices but no signedKeyIndexBytes; keeping only the primary"), 1u);
    EXPECT_EQ(logs.count(Level::Warn, "User " + pn("2").to_string() + " has no signedKeyIndexBytes and no primary device, skipping"), 1u);
    EXPECT_EQ(logs.count(Level::Warn, "usync devices error 404 for " + pn("3").to_string() + "; skipping user"), 1u);
    EXPECT_EQ(logs.count(Level::Warn, "<device-list> not found for user " + pn("4").to_string() + ", skipping"), 1u);

    Node empty = answer({}, {node("user", {{"jid", pn("1").to_string()}}, {node("devices", {}, {node("device-list")})})});
    auto none = usync::parse_device_list({{pn("1")}, "s", {}}, empty.as_ref());
    // A list with no device at all has no primary either: the user is skipped, so omitted.
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "device-list response omitted user " + pn("1").to_string());
    Node fatal = answer({node("lid", {}, {node("error", {{"text", "x"}})})}, {});
    EXPECT_EQ(usync::parse_device_list({{}, "s", {}}, fatal.as_ref()).error().to_string(), "usync lid error unknown: x");
}

TEST(UsyncRequests, ContactAnswer) {
    Node fixture = mivo_iq_fixtures::iq_answer("usync_contact");
    auto r = usync::parse_contact_response(fixture.as_ref());
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_TRUE((*r)[0].registered);
    EXPECT_EQ((*r)[0].lid, lid("900"));
    EXPECT_EQ((*r)[0].business->verified_name->name, "Shop");
    EXPECT_EQ((*r)[0].username, "shop");

    Node no_contact = answer({}, {node("user", {{"jid", lid("5").to_string()}}), node("user", {{"jid", pn("6").to_string()}})});
    auto n = usync::parse_contact_response(no_contact.as_ref());
    ASSERT_TRUE(n);
    EXPECT_TRUE((*n)[0].registered);
    EXPECT_FALSE((*n)[1].registered);

    Node lid_error = answer({node("lid", {}, {node("error")})}, {});
    EXPECT_EQ(usync::parse_contact_response(lid_error.as_ref()).error().to_string(), "usync lid error unknown");
    mivo_test_service::LogCapture logs;
    Node username_error = answer({node("username", {}, {node("error")})}, {});
    EXPECT_TRUE(usync::parse_contact_response(username_error.as_ref()));
    EXPECT_EQ(logs.count(Level::Warn, "usync username error unknown; continuing with returned users"), 1u);
}

TEST(UsyncRequests, LidAndUserInfoAnswers) {
    mivo_test_service::LogCapture logs;
    Node lids = answer({}, {node("user", {{"jid", pn("1").to_string()}}, {node("lid", {{"val", lid("10").to_string()}})}),
                            node("user", {{"jid", pn("2").to_string()}}, {node("lid", {}, {node("error", {{"code", "404"}})})}),
                            node("user", {{"jid", lid("30").to_string()}, {"pn_jid", pn("3").to_string()}})});
    auto pairs = usync::parse_lid_response(lids.as_ref());
    ASSERT_TRUE(pairs);
    EXPECT_EQ(*pairs, (std::vector<LidPair>{{"1", "10"}, {"3", "30"}}));
    EXPECT_EQ(logs.count(Level::Warn, "usync lid error 404"), 1u);

    Node fixture = mivo_iq_fixtures::iq_answer("usync_user_info");
    auto info = usync::parse_user_info_response(fixture.as_ref());
    ASSERT_TRUE(info) << info.error().to_string();
    const auto& first = info->at(pn("15551230001"));
    EXPECT_EQ(std::get<UsyncStatus>(*first.status).text, "Hello");
    EXPECT_EQ(std::get<UsyncPicture>(*first.picture).id, 42u);
    EXPECT_EQ(first.devices, (std::vector<std::uint16_t>{0, 3}));
    const auto& second = info->at(pn("15551230002"));
    EXPECT_EQ(std::get<UsyncStatus>(*second.status).text, "");
    EXPECT_EQ(std::get<UsyncUserError>(*second.picture), (UsyncUserError{401, "not-authorized"}));
}

TEST(UsyncRequests, LearningSourceAndRecords) {
    EXPECT_EQ(learning_source::from_str("peer_lid_message"), LearningSource::PeerLidMessage);
    EXPECT_EQ(learning_source::from_str("Usync").error().to_string(), "unknown LearningSource: Usync");
    EXPECT_EQ(learning_source::name(LearningSource::Usync), "usync");
    corvana_json::DeviceListRecord stored{"15551230001", {{0, 1, false}, {2, std::nullopt, true}}, 17, "ph", 5};
    auto shared = device_list_record::from_stored(stored);
    EXPECT_EQ(*shared.user, "15551230001");
    EXPECT_EQ(device_list_record::to_stored(shared), stored);
}

}  // namespace
