#include <gtest/gtest.h>

#include "corvana_binary/binary.hpp"
#include "corvana_core/groups/group_iq.hpp"
#include "corvana_core/node_text.hpp"
#include "iq_answers.hpp"
#include "mivo_test_service/bytes.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace {

using namespace corvana_core;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using Attrs = std::vector<std::pair<corvana_binary::ShortString, std::string>>;

Jid pn(std::string_view u) { return Jid(u, JidServer::Pn); }
Jid lid(std::string_view u) { return Jid(u, JidServer::Lid); }
const Jid group = Jid::group("120363000000000001");

std::string text_of(const InfoQuery& q) { return node_text::fmt_text(q.content->nodes()->front()); }

Node node(std::string_view tag, Attrs attrs = {}, std::vector<Node> kids = {}) {
    auto b = NodeBuilder::with_tag(corvana_binary::ShortString(tag));
    b.attrs(std::move(attrs));
    if (!kids.empty()) b.children(std::move(kids));
    return b.build();
}

TEST(GroupCreate, NodeGolden) {
    GroupCreateOptions bare;
    bare.subject = "Trip";
    Node empty = groups::build_create_node(bare, 1);
    EXPECT_EQ(empty, NodeBuilder("create").attr("subject", "Trip").children({}).build());

    GroupCreateOptions o;
    o.subject = "Club";
    o.participants = {{lid("9"), pn("15551230001"), std::vector<std::uint8_t>{0x0a, 0xff}}, {pn("2"), {}, {}}};
    o.description = "Welcome";
    o.ephemeral_expiration = 86400;
    o.is_parent = true;
    o.closed = true;
    o.allow_non_admin_sub_group_creation = true;
    o.create_general_chat = true;
    o.hidden_group = true;
    o.member_link_mode = MemberLinkMode::AllMemberLink;
    o.member_add_mode = MemberAddMode::AdminAdd;
    o.membership_approval_mode = false;
    EXPECT_EQ(node_text::fmt_text(groups::build_create_node(o, 42)),
              "<create subject=\"Club\"><member_link_mode>all_member_link</member_link_mode><member_add_mode>admin_add"
              "</member_add_mode><participant jid=\"" + lid("9").to_string() + "\" phone_number=\"" +
                  pn("15551230001").to_string() + "\"><privacy>0aff</privacy></participant><participant jid=\"" +
                  pn("2").to_string() + "\"/><ephemeral expiration=\"86400\"/><membership_approval_mode><group_join "
                  "state=\"off\"/></membership_approval_mode><parent default_membership_approval_mode=\"request_required\"/>"
                  "<allow_non_admin_sub_group_creation/><create_general_chat/><hidden_group/><description id=\"0000002A\">"
                  "<body>Welcome</body></description></create>");
    // The golden bytes are the codec's own; the node reads back unchanged.
    auto bytes = corvana_binary::binary::marshal(groups::build_create_node(o, 42));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(mivo_test_service::to_hex(*bytes), 
              "00f804ef4cec7ffc04436c7562f80bf802fc106d656d6265725f6c696e6b5f6d6f6465fc0f616c6c5f6d656d6265725f"
              "6c696e6bf802ec3cfc0961646d696e5f616464f806050cfaed0576fc0c70686f6e655f6e756d626572faff8615551230"
              "001f03f801f802e2fc0430616666f803050cfa4503f803edc8bbff8386400ff802fc186d656d626572736869705f6170"
              "70726f76616c5f6d6f6465f801f803fc0a67726f75705f6a6f696ed0fc036f6666f803fc06706172656e74fc20646566"
              "61756c745f6d656d626572736869705f617070726f76616c5f6d6f6465fc10726571756573745f7265717569726564f8"
              "01fc22616c6c6f775f6e6f6e5f61646d696e5f7375625f67726f75705f6372656174696f6ef801fc136372656174655f"
              "67656e6572616c5f63686174f801fc0c68696464656e5f67726f7570f804b708fb040000002af801f802ed75fc075765"
              "6c636f6d65");
    auto back = corvana_binary::binary::unmarshal(
        corvana_binary::SharedBytes(std::vector<std::uint8_t>(bytes->begin() + 1, bytes->end())));
    ASSERT_TRUE(back);
    EXPECT_EQ(node_text::fmt_text(back->root().to_owned()), node_text::fmt_text(groups::build_create_node(o, 42)));

    mivo_test_service::LogCapture logs;
    o.linked_parent = Jid::group("1-9");
    std::string linked = node_text::fmt_text(groups::build_create_node(o, 42));
    EXPECT_NE(linked.find("<linked_parent jid=\"" + Jid::group("1-9").to_string() + "\"/><hidden_group/>"), std::string::npos);
    EXPECT_EQ(linked.find("<parent"), std::string::npos);
    EXPECT_EQ(linked.find("create_general_chat"), std::string::npos);
    EXPECT_EQ(logs.lines().size(), 1u);
    o.linked_parent.reset();
    o.closed = false;
    EXPECT_NE(node_text::fmt_text(groups::build_create_node(o, 0)).find("<parent/>"), std::string::npos);
    auto random = groups::build_create_node(o);
    EXPECT_EQ(random.child_by_tag("description")->attr_text("id")->size(), 8u);
}

TEST(GroupIqBuilders, Shapes) {
    struct Case { const char* name; InfoQuery iq; InfoQueryType type; Jid to; std::string content; };
    const std::vector<Jid> two = {pn("1"), lid("2")};
    const std::vector<LinkedGroupEntry> links = {{Jid::group("1-1"), false}, {Jid::group("1-2"), true}};
    const Jid server = Jid("", JidServer::Group);
    const std::string p1 = pn("1").to_string(), l2 = lid("2").to_string(), g = group.to_string();
    Case cases[] = {
        {"promote", groups::build_participant_change_iq(group, "promote", two, false), InfoQueryType::Set, group,
         "<promote><participant jid=\"" + p1 + "\"/><participant jid=\"" + l2 + "\"/></promote>"},
        {"remove linked", groups::build_participant_change_iq(group, "remove", {}, true), InfoQueryType::Set, group,
         "<remove linked_groups=\"true\"/>"},
        {"join", groups::build_join_by_code_iq("AbC"), InfoQueryType::Set, server, "<invite code=\"AbC\"/>"},
        {"invite info", groups::build_invite_info_iq("AbC"), InfoQueryType::Get, server, "<invite code=\"AbC\"/>"},
        {"accept", groups::build_accept_invite_iq({"c", group, pn("5"), 1700000000}), InfoQueryType::Set, group,
         "<accept code=\"c\" expiration=\"1700000000\" admin=\"" + pn("5").to_string() + "\"/>"},
        {"invite code", groups::build_get_invite_iq(group), InfoQueryType::Get, group, "<invite/>"},
        {"requests", groups::build_membership_requests_iq(group), InfoQueryType::Get, group, "<membership_approval_requests/>"},
        {"reject", groups::build_membership_requests_action_iq({{pn("1")}, group, false}), InfoQueryType::Set, group,
         "<membership_requests_action><reject><participant jid=\"" + p1 + "\"/></reject></membership_requests_action>"},
        {"add", groups::build_add_participants_iq({{{pn("1"), pn("9"), {}}, {lid("2"), pn("8"), std::vector<std::uint8_t>{1}},
                                                    {lid("3"), {}, std::vector<std::uint8_t>{}}}, group}),
         InfoQueryType::Set, group,
         "<add><participant jid=\"" + p1 + "\"/><participant jid=\"" + l2 + "\" phone_number=\"" + pn("8").to_string() +
             "\"><privacy>01</privacy></participant><participant jid=\"" + lid("3").to_string() +
             "\"><privacy></privacy></participant></add>"},
        {"add none", groups::build_add_participants_iq({{}, group}), InfoQueryType::Set, group, "<add/>"},
        {"unlock", groups::build_lock_iq(group, false), InfoQueryType::Set, group, "<unlocked/>"},
        {"lock", groups::build_lock_iq(group, true), InfoQueryType::Set, group, "<locked/>"},
        {"not announcement", groups::build_announcement_iq(group, false), InfoQueryType::Set, group, "<not_announcement/>"},
        {"ephemeral off", groups::build_ephemeral_iq(group, 0, 5), InfoQueryType::Set, group, "<not_ephemeral/>"},
        {"ephemeral 20", groups::build_ephemeral_iq(group, 3600, 20), InfoQueryType::Set, group,
         "<ephemeral expiration=\"3600\" trigger=\"20\"/>"},
        {"ephemeral 21", groups::build_ephemeral_iq(group, 3600, 21), InfoQueryType::Set, group, "<ephemeral expiration=\"3600\"/>"},
        {"approval off", groups::build_membership_approval_iq(group, false), InfoQueryType::Set, group,
         "<membership_approval_mode><group_join state=\"off\"/></membership_approval_mode>"},
        {"link", groups::build_link_iq(group, links), InfoQueryType::Set, group,
         "<links><link link_type=\"sub_group\"><group jid=\"" + Jid::group("1-1").to_string() + "\"/><group jid=\"" +
             Jid::group("1-2").to_string() + "\"><hidden_group/></group></link></links>"},
        {"query linked", groups::build_query_linked_iq(group, Jid::group("1-1")), InfoQueryType::Get, group,
         "<query_linked type=\"sub_group\" jid=\"" + Jid::group("1-1").to_string() + "\"/>"},
        {"join linked", groups::build_join_linked_iq(group, Jid::group("1-1")), InfoQueryType::Set, group,
         "<join_linked_group jid=\"" + Jid::group("1-1").to_string() + "\"/>"},
        {"participating", groups::build_participating_iq(), InfoQueryType::Get, server, "<participating/>"},
        {"query", groups::build_query_iq(group, std::nullopt), InfoQueryType::Get, group, "<query request=\"interactive\"/>"},
        {"query phash", groups::build_query_iq(group, "2:x"), InfoQueryType::Get, group,
         "<query request=\"interactive\" phash=\"2:x\"/>"},
        {"subject", groups::build_subject_iq(group, "New"), InfoQueryType::Set, group, "<subject>New</subject>"},
        {"delete description", groups::build_description_iq(group, "ID", std::nullopt, "P"), InfoQueryType::Set, group,
         "<description id=\"ID\" delete=\"true\" prev=\"P\"/>"},
        {"description", groups::build_description_iq(group, "ID", "hi", "P"), InfoQueryType::Set, group,
         "<description id=\"ID\" prev=\"P\"><body>hi</body></description>"},
        {"leave", groups::build_leave_iq(group), InfoQueryType::Set, server, "<leave><group id=\"" + g + "\"/></leave>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.iq.namespace_, "w:g2");
        EXPECT_EQ(c.iq.query_type, c.type);
        EXPECT_EQ(c.iq.to, c.to);
        EXPECT_FALSE(c.iq.target || c.iq.id || c.iq.timeout);
        EXPECT_EQ(text_of(c.iq), c.content);
    }
    // Attribute values are addresses where the wire wants them, texts elsewhere.
    auto add = groups::build_add_participants_iq({{{lid("2"), pn("8"), {}}}, group});
    const Node& participant = add.content->nodes()->front().content->nodes()->front();
    EXPECT_TRUE(participant.attrs.find("jid")->text());
    auto leave = groups::build_leave_iq(group);
    EXPECT_TRUE(leave.content->nodes()->front().child_by_tag("group")->attrs.find("id")->jid());
    // An empty child list, not absent content.
    EXPECT_TRUE(groups::build_participating_iq().content->nodes()->front().children());
}

TEST(GroupIqAnswers, JoinAcceptInvite) {
    Node join = mivo_iq_fixtures::iq_answer("group_join");
    EXPECT_EQ(groups::parse_join_response(join.as_ref()), (JoinGroupResult{JoinGroupResult::Joined{Jid::group("1-1")}}));
    Node pending = node("iq", {}, {node("membership_approval_request", {{"jid", Jid::group("1-5").to_string()}})});
    EXPECT_EQ(groups::parse_join_response(pending.as_ref()),
              (JoinGroupResult{JoinGroupResult::PendingApproval{Jid::group("1-5")}}));
    EXPECT_EQ(groups::parse_join_response(node("iq").as_ref()).error().to_string(),
              "expected <group>, <community>, or <membership_approval_request> in join response");
    EXPECT_EQ(groups::parse_join_response(node("iq", {}, {node("group")}).as_ref()).error().to_string(),
              "missing required attribute jid");
    EXPECT_EQ(groups::parse_join_response(node("iq", {}, {node("group", {{"jid", "x@nowhere"}})}).as_ref()).error().to_string(),
              "invalid group jid: x@nowhere");
    AcceptInviteRequest accept{"c", group, pn("5"), 1};
    EXPECT_EQ(groups::parse_accept_invite_response(accept, node("iq").as_ref()), (JoinGroupResult{JoinGroupResult::Joined{group}}));
    EXPECT_EQ(groups::parse_accept_invite_response(accept, join.as_ref()), (JoinGroupResult{JoinGroupResult::Joined{Jid::group("1-1")}}));
    Node info = mivo_iq_fixtures::iq_answer("group_info");
    EXPECT_EQ(groups::parse_invite_result(info.as_ref())->participants.size(), 3u);
    EXPECT_EQ(groups::parse_invite_result(node("iq").as_ref()).error().to_string(), "missing group or community invite result");
}

TEST(GroupIqAnswers, MembershipRequests) {
    Node fixture = mivo_iq_fixtures::iq_answer("group_membership_requests");
    auto r = groups::parse_membership_requests(fixture.as_ref());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, (std::vector<MembershipRequest>{{pn("15551230001"), 1700000000}, {pn("15551230002"), std::nullopt}}));
    EXPECT_TRUE(groups::parse_membership_requests(node("iq", {}, {node("membership_approval_requests")}).as_ref())->empty());
    EXPECT_EQ(groups::parse_membership_requests(node("iq").as_ref()).error().to_string(), "missing membership_approval_requests");
    Node bad = node("iq", {}, {node("membership_approval_requests", {}, {node("membership_approval_request", {{"jid", "1@x"}})})});
    EXPECT_EQ(groups::parse_membership_requests(bad.as_ref()).error().to_string(), "invalid jid in membership request: 1@x");

    MembershipActionRequest approve{{pn("1")}, group, true};
    Node answer = node("iq", {}, {node("membership_requests_action", {},
                                       {node("approve", {}, {node("participant", {{"jid", pn("1").to_string()}}), node("x")})})});
    auto done = groups::parse_membership_requests_action_response(approve, answer.as_ref());
    ASSERT_TRUE(done);
    EXPECT_EQ(done->size(), 1u);
    MembershipActionRequest reject{{pn("1")}, group, false};
    EXPECT_EQ(groups::parse_membership_requests_action_response(reject, answer.as_ref()).error().to_string(),
              "<reject> child not found");
    EXPECT_EQ(groups::parse_membership_requests_action_response(reject, node("iq").as_ref()).error().to_string(),
              "<membership_requests_action> child not found");
}

TEST(GroupIqAnswers, CreateAndLinkedJoin) {
    GroupCreateOptions request;
    request.subject = "Club";
    request.is_parent = true;
    request.closed = true;
    request.hidden_group = true;
    Node fixture = mivo_iq_fixtures::iq_answer("group_create");
    auto created = groups::parse_create_result(request, fixture.as_ref());
    ASSERT_TRUE(created) << created.error().to_string();
    EXPECT_TRUE(created->parent);
    EXPECT_TRUE(created->default_membership_approval_required);
    EXPECT_FALSE(created->allow_non_admin_sub_group_creation);
    EXPECT_TRUE(created->hidden_group);
    EXPECT_EQ(groups::parse_create_result(request, node("iq").as_ref()).error().to_string(),
              "missing group or community create result");

    const Jid parent = Jid::group("1-9"), linked = Jid::group("1-3");
    EXPECT_EQ(groups::parse_linked_group_entry(parent, linked, node("iq").as_ref()), linked);
    Node exact = node("iq", {}, {node("linked_group", {}, {node("group", {{"id", "1-4"}})})});
    EXPECT_EQ(groups::parse_linked_group_entry(parent, linked, exact.as_ref()), Jid::group("1-4"));
    Node two = node("iq", {}, {node("linked_group"), node("group", {{"jid", Jid::group("1-6").to_string()}})});
    EXPECT_EQ(groups::parse_linked_group_entry(parent, linked, two.as_ref()), Jid::group("1-6"));
}

}  // namespace
