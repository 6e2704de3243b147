#include <gtest/gtest.h>

#include "corvana_core/groups/group_info.hpp"
#include "iq_answers.hpp"

namespace {

using namespace corvana_core;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using Attrs = std::vector<std::pair<corvana_binary::ShortString, std::string>>;

Jid pn(std::string_view u) { return Jid(u, JidServer::Pn); }

Node node(std::string_view tag, Attrs attrs = {}, std::vector<Node> kids = {}) {
    auto b = NodeBuilder::with_tag(corvana_binary::ShortString(tag));
    b.attrs(std::move(attrs));
    if (!kids.empty()) b.children(std::move(kids));
    return b.build();
}

Node text(std::string_view tag, std::string_view content) {
    return NodeBuilder::with_tag(corvana_binary::ShortString(tag)).string_content(content).build();
}

std::expected<GroupDetails, corvana_runtime::Error> group(Attrs attrs, std::vector<Node> kids = {}) {
    attrs.insert(attrs.begin(), {"id", "1-1"});
    Node g = node("group", std::move(attrs), std::move(kids));
    return groups::parse_group_info(g.as_ref());
}

std::string error_of(std::expected<GroupDetails, corvana_runtime::Error> r) {
    return r ? std::string("(ok)") : r.error().to_string();
}

TEST(GroupInfoReaders, SettingsChildren) {
    EXPECT_EQ(group_info::parse_member_add_mode(text("member_add_mode", "all_member_add").as_ref()), MemberAddMode::AllMemberAdd);
    EXPECT_FALSE(group_info::parse_member_add_mode(text("member_add_mode", "ALL_MEMBER_ADD").as_ref()));
    EXPECT_FALSE(group_info::parse_member_add_mode(node("member_add_mode", {}, {node("x")}).as_ref()));
    EXPECT_EQ(group_info::parse_member_share_history_mode(text("m", "admin_share").as_ref()), MemberShareHistoryMode::AdminShare);
    EXPECT_TRUE(group_info::flag_attr(group_info::state_attr(node("group_join", {{"state", "on"}}).as_ref())));
    for (std::string_view state : {"ON", "onn"})
        EXPECT_FALSE(group_info::flag_attr(group_info::state_attr(node("group_join", {{"state", std::string(state)}}).as_ref())));
    EXPECT_FALSE(group_info::flag_attr(group_info::state_attr(node("group_join").as_ref())));
    EXPECT_TRUE(group_info::is_request_required("request_required"));
    EXPECT_FALSE(group_info::is_request_required("none"));
    EXPECT_EQ(group_info::parse_growth_locked(node("growth_locked").as_ref()), (GrowthLocked{"", 0}));
    EXPECT_EQ(group_info::parse_growth_locked(node("growth_locked", {{"expiration", "+60"}}).as_ref()).expiration, 60u);
    EXPECT_EQ(group_info::parse_growth_locked(node("growth_locked", {{"expiration", "x"}}).as_ref()).expiration, 0u);

    struct Case { const char* name; std::string result; std::string expected; };
    auto ev = [](Attrs a) {
        auto r = group_info::parse_evolution_version(node("evolution_version", std::move(a)).as_ref());
        return r ? std::to_string(*r) : r.error().to_string();
    };
    auto ls = [](Attrs a) {
        auto r = group_info::parse_limit_sharing_trigger(node("limit_sharing_enabled", std::move(a)).as_ref());
        return r ? (*r ? std::to_string(**r) : std::string("none")) : r.error().to_string();
    };
    auto as = [](Attrs a) {
        auto r = group_info::parse_appeal_status(node("appeal_status", std::move(a)).as_ref());
        return r ? std::to_string(static_cast<int>(*r)) : r.error().to_string();
    };
    auto at = [](Attrs a) {
        auto r = group_info::parse_appeal_update_time(node("appeal_update_time", std::move(a)).as_ref());
        return r ? std::to_string(*r) : r.error().to_string();
    };
    Case cases[] = {
        {"version 100", ev({{"value", "100"}}), "100"},
        {"version 101", ev({{"value", "101"}}), "'value' attribute exceeds 100: 101"},
        {"version 2^32", ev({{"value", "4294967296"}}), "'value' attribute exceeds 100: 4294967296"},
        {"version missing", ev({}), "evolution_version missing required 'value' attribute"},
        {"trigger absent", ls({}), "none"},
        {"trigger 20", ls({{"trigger", "20"}}), "20"},
        {"trigger 21", ls({{"trigger", "21"}}), "'trigger' attribute exceeds 20: 21"},
        {"trigger x", ls({{"trigger", "x"}}), "invalid 'trigger' attribute 'x': invalid digit found in string"},
        {"appeal in review", as({{"type", "in_review"}}), "1"},
        {"appeal pending", as({{"type", "pending"}}), "invalid appeal status 'pending'"},
        {"appeal missing", as({}), "appeal_status missing required 'type' attribute"},
        {"update time empty", at({{"value", ""}}), "invalid 'value' attribute '': cannot parse integer from empty string"},
        {"update time big", at({{"value", "18446744073709551616"}}),
         "invalid 'value' attribute '18446744073709551616': number too large to fit in target type"},
        {"update time missing", at({}), "appeal_update_time missing required 'value' attribute"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, c.expected);
    }
    EXPECT_EQ(group_info::parse_appeal_status_value("x").error().to_string(), "unknown GroupAppealStatus: x");
    EXPECT_EQ(group_info::parse_member_add_mode_value("x").error().to_string(), "unknown MemberAddMode: x");
    EXPECT_EQ(group_info::parse_member_link_mode_value("admin_link"), MemberLinkMode::AdminLink);
    EXPECT_EQ(group_info::parse_member_link_mode_value("").error().to_string(), "unknown MemberLinkMode: ");
    EXPECT_EQ(group_info::parse_member_share_history_mode_value("all").error().to_string(),
              "unknown MemberShareHistoryMode: all");
    EXPECT_EQ(text::parse_u64("+17"), 17u);
    for (std::string_view bad : {"", "+", "-", "-1", "1a", "18446744073709551616"}) EXPECT_FALSE(text::parse_u64(bad));
}

TEST(GroupInfoParse, FixtureGroups) {
    Node info = mivo_iq_fixtures::iq_answer("group_info");
    auto r = groups::parse_group_info_response(info.as_ref());
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_TRUE(*r);
    const GroupDetails& g = **r;
    EXPECT_EQ(g.id, Jid::group("120363000000000001"));
    EXPECT_EQ(g.subject, "Trip");
    EXPECT_EQ(g.creation, 1700000000u);
    EXPECT_EQ(g.subject_time, 1700000001u);
    EXPECT_EQ(g.participants.size(), 3u);
    EXPECT_EQ(g.participants[0].type, ParticipantType::Superadmin);
    EXPECT_EQ(g.participants[1].type, ParticipantType::Member);
    EXPECT_FALSE(g.participants[1].extras);
    EXPECT_TRUE(g.locked);
    EXPECT_EQ(g.ephemeral, (GroupEphemeral{604800, std::nullopt}));

    Node created = mivo_iq_fixtures::iq_answer("group_create");
    corvana_binary::NodeRef created_ref = created.as_ref();
    auto c = groups::parse_group_info(created_ref.children()->front());
    ASSERT_TRUE(c) << c.error().to_string();
    EXPECT_EQ(c->addressing_mode, AddressingMode::Lid);
    EXPECT_EQ(c->participants[0].phone_number, pn("15551230001"));
    EXPECT_EQ(c->description_body, "Welcome");
    EXPECT_EQ(c->description_id, "0000002A");
    EXPECT_TRUE(c->membership_approval);
    EXPECT_EQ(c->member_add_mode, MemberAddMode::AdminAdd);
    EXPECT_EQ(c->growth_locked, (GrowthLocked{"invite", 60}));
    EXPECT_EQ(c->evolution_version, 100u);
    EXPECT_TRUE(c->limit_sharing);
    EXPECT_EQ(c->limit_sharing_trigger, 20u);
    EXPECT_FALSE(c->parent);

    EXPECT_FALSE(*groups::parse_group_info_response(node("iq").as_ref()));
}

TEST(GroupInfoParse, EdgeCases) {
    EXPECT_EQ(group({})->id, Jid::group("1-1"));
    Node with_at = node("group", {{"id", "1-1@nowhere"}});
    EXPECT_NE(groups::parse_group_info(with_at.as_ref()).error().to_string().find("nowhere"), std::string::npos);
    EXPECT_EQ(error_of(group({{"addressing_mode", "LID"}})), "unknown AddressingMode: LID");
    EXPECT_EQ(group({{"size", "19999"}})->size, 19999u);
    EXPECT_EQ(error_of(group({{"size", "20000"}})), "'size' attribute exceeds 19999: 20000");
    EXPECT_EQ(error_of(group({{"size", "x"}})), "invalid 'size' attribute 'x': invalid digit found in string");
    EXPECT_FALSE(group({{"creation", "x"}})->creation);
    EXPECT_EQ(error_of(group({}, {node("participant")})), "participant missing required 'jid' attribute");
    EXPECT_EQ(error_of(group({}, {node("participant", {{"jid", "x@nowhere"}})})), "participant missing required 'jid' attribute");
    EXPECT_EQ(group({}, {node("participant", {{"jid", pn("1").to_string()}, {"type", "owner"}})})->participants[0].type,
              ParticipantType::Member);
    EXPECT_NE(error_of(group({}, {node("participant", {{"jid", pn("1").to_string()}, {"addressable", "maybe"}})}))
                  .find("Failed to parse bool from 'maybe' for key 'addressable'"),
              std::string::npos);
    auto hidden = group({}, {node("participant", {{"jid", pn("1").to_string()}, {"addressable", "false"}})});
    EXPECT_EQ(hidden->participants[0].extras, (GroupParticipantExtras{{}, {}, {}, {}, {}, false}));
    EXPECT_EQ(error_of(group({}, {node("participant", {{"jid", pn("1").to_string()}, {"join_time", "-1"}})})),
              "invalid 'join_time' attribute '-1': invalid digit found in string");
    EXPECT_EQ(error_of(group({}, {node("ephemeral", {{"expiration", "2147483648"}})})),
              "'expiration' attribute exceeds 2147483647: 2147483648");
    EXPECT_EQ(group({}, {node("ephemeral", {{"expiration", "2147483647"}})})->ephemeral->expiration, 2147483647u);
    EXPECT_EQ(group({}, {node("ephemeral")})->ephemeral, GroupEphemeral{});
    EXPECT_FALSE(group({})->ephemeral);
    EXPECT_FALSE(group({}, {node("membership_approval_mode", {}, {node("group_join", {{"state", "ON"}})})})->membership_approval);
    EXPECT_FALSE(group({}, {text("member_add_mode", "everyone")})->member_add_mode);
    EXPECT_EQ(error_of(group({}, {node("evolution_version")})), "evolution_version missing required 'value' attribute");
    EXPECT_EQ(error_of(group({}, {node("evolution_version", {{"value", "101"}})})), "'value' attribute exceeds 100: 101");
    EXPECT_TRUE(group({}, {node("suspended", {{"can_auto_file", "T"}})})->can_auto_file);
    EXPECT_NE(error_of(group({}, {node("suspended", {{"can_auto_file", "yes"}})})).find("Failed to parse bool from 'yes' for key 'can_auto_file'"),
              std::string::npos);
    EXPECT_EQ(error_of(group({}, {node("appeal_status", {{"type", "x"}})})), "invalid appeal status 'x'");
    EXPECT_EQ(error_of(groups::parse_group_info(node("groups").as_ref())), "expected <group> or <community>, got <groups>");
    EXPECT_EQ(error_of(groups::parse_group_info(node("group").as_ref())), "missing required attribute id");
}

TEST(GroupInfoParse, ParticipantLimitIsCheckedFirst) {
    Node full = mivo_iq_fixtures::group_answer_with(19999);
    auto ok = groups::parse_group_info_response(full.as_ref());
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_EQ((*ok)->participants.size(), 19999u);
    // 20,000 fail at once, even when a later participant is malformed.
    Node over = mivo_iq_fixtures::group_answer_with(20000);
    auto& kids = const_cast<std::vector<Node>&>(*over.content->nodes()->front().children());
    kids[19999] = node("participant");  // the last participant
    EXPECT_EQ(groups::parse_group_info_response(over.as_ref()).error().to_string(),
              "group-info participant count exceeds 19999: 20000");
}

TEST(GroupInfoParse, ParticipatingLists) {
    Node fixture = mivo_iq_fixtures::iq_answer("group_participating");
    auto r = groups::parse_participating(fixture.as_ref());
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0], (GroupListEntry{Jid::group("1-1"), "A", 2, std::nullopt, false, false, false}));
    EXPECT_EQ((*r)[1].linked_parent, Jid::group("120363000000000002"));
    EXPECT_TRUE((*r)[2].parent);
    EXPECT_TRUE((*r)[2].general_chat);
    EXPECT_EQ(groups::parse_participating(node("iq").as_ref()).error().to_string(),
              "missing <communities> or direct <community> participating result");
    Node direct = node("iq", {}, {node("group", {{"id", "1-7"}})});
    EXPECT_EQ(groups::parse_participating(direct.as_ref())->size(), 1u);
    Node bad_parent = node("groups", {}, {node("group", {{"id", "1-7"}}, {node("linked_parent")})});
    EXPECT_EQ(groups::parse_group_list(bad_parent.as_ref()).error().to_string(), "Missing required attribute: jid");
    EXPECT_EQ(groups::parse_group_list(node("x").as_ref()).error().to_string(), "expected <groups> or <communities>, got <x>");
    EXPECT_EQ(groups::find_participating_container(node("iq").as_ref(), "groups", "group").error().to_string(),
              "missing <groups> or direct <group> participating result");
    Node linked = mivo_iq_fixtures::iq_answer("group_linked");
    EXPECT_TRUE(groups::parse_linked_group(linked.as_ref())->default_sub_group);
    EXPECT_EQ(groups::parse_linked_group(node("iq", {}, {node("linked_group")}).as_ref()).error().to_string(),
              "<group> child not found");
    EXPECT_EQ(groups::parse_membership_request_method("x").error().to_string(), "unknown MembershipRequestMethod: x");
    EXPECT_EQ(groups::parse_membership_request_method("linked_group_join"), MembershipRequestMethod::LinkedGroupJoin);
}

TEST(GroupInfoParse, CollectStepsStopAtTheFirstFailure) {
    // The third matching child fails: the walk yields two entries, then the failure.
    Node list = node("groups", {}, {node("group", {{"id", "1-1"}}), node("x"), node("group", {{"id", "1-2"}}),
                                    node("group", {{"size", "1"}}), node("group", {{"id", "1-4"}})});
    corvana_binary::NodeRef ref = list.as_ref();
    std::size_t pos = 0;
    EXPECT_TRUE(groups::next_group_or_community(*ref.children(), pos, "group")->has_value());
    EXPECT_TRUE(groups::next_group_or_community(*ref.children(), pos, "group")->has_value());
    auto third = groups::next_group_or_community(*ref.children(), pos, "group");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->error().to_string(), "missing required attribute id");
    EXPECT_EQ(groups::parse_group_list(ref).error().to_string(), "missing required attribute id");
    pos = 0;
    Node people = node("x", {}, {node("participant", {{"jid", pn("1").to_string()}, {"type", "admin"}})});
    corvana_binary::NodeRef people_ref = people.as_ref();
    EXPECT_EQ((*groups::parse_participant_entries(*people_ref.children(), pos, "participant"))->type, ParticipantType::Admin);
    EXPECT_FALSE(groups::parse_participant_entries(*people_ref.children(), pos, "participant"));
}

TEST(GroupChangeAnswers, Participants) {
    Node fixture = mivo_iq_fixtures::iq_answer("group_add");
    auto r = groups::parse_add_response(fixture.as_ref());
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].type, "200");
    EXPECT_EQ((*r)[1].error, "403");
    EXPECT_EQ((*r)[1].add_request, (AddRequest{"AbCd", 86400}));
    EXPECT_EQ(groups::parse_remove_response(fixture.as_ref()).error().to_string(), "<remove> child not found");
    EXPECT_TRUE(groups::parse_promote_response(node("iq", {}, {node("promote", {}, {node("x")})}).as_ref())->empty());

    auto change = [](Attrs attrs, std::vector<Node> kids = {}) {
        auto r = groups::parse_participant_change(node("participant", std::move(attrs), std::move(kids)).as_ref());
        return r ? std::string("(ok)") : r.error().to_string();
    };
    const std::string j = pn("1").to_string();
    EXPECT_EQ(change({{"jid", j}, {"phone_number", "bad"}}), "(ok)");
    EXPECT_EQ(change({}), "participant missing required 'jid' attribute");
    EXPECT_EQ(change({{"jid", j}}, {node("add_request", {{"expiration", "1"}})}), "<add_request> missing required 'code' attribute");
    EXPECT_EQ(change({{"jid", j}}, {node("add_request", {{"code", "c"}})}), "<add_request> missing required 'expiration' attribute");
    EXPECT_EQ(change({{"jid", j}}, {node("add_request", {{"code", "c"}, {"expiration", "-1"}})}),
              "<add_request> 'expiration' is not a u64: invalid digit found in string");
    EXPECT_EQ(change({{"jid", j}}, {node("add_request", {{"code", "c"}, {"expiration", ""}})}),
              "<add_request> 'expiration' is not a u64: cannot parse integer from empty string");
    EXPECT_EQ(groups::parse_participant_change(node("user").as_ref()).error().to_string(), "expected <participant>, got <user>");
}

TEST(GroupChangeAnswers, InviteAndLinks) {
    Node invite = mivo_iq_fixtures::iq_answer("group_invite_code");
    EXPECT_EQ(groups::parse_invite_code_response(invite.as_ref()), "https://link.ruvevidu.net/Xy12");
    EXPECT_EQ(groups::parse_invite_code_response(node("iq", {}, {node("invite")}).as_ref()).error().to_string(),
              "missing required attribute code");
    EXPECT_EQ(groups::parse_invite_code_response(node("iq").as_ref()).error().to_string(), "<invite> child not found");
    Node links = mivo_iq_fixtures::iq_answer("group_links");
    auto r = groups::parse_links(links.as_ref());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, (std::vector<LinkResult>{{Jid::group("1-1"), std::nullopt}, {Jid::group("1-2"), 406}}));
    for (std::string_view bad : {"4294967296", "x"}) {
        Node l = node("iq", {}, {node("links", {}, {node("link", {}, {node("group", {{"jid", Jid::group("1").to_string()}, {"error", std::string(bad)}})})})});
        EXPECT_FALSE(groups::parse_links(l.as_ref())->at(0).error);
    }
    Node no_jid = node("iq", {}, {node("links", {}, {node("link", {}, {node("group")})})});
    EXPECT_EQ(groups::parse_links(no_jid.as_ref()).error().to_string(), "missing required attribute jid");
    EXPECT_EQ(groups::parse_links(node("iq", {}, {node("links")}).as_ref()).error().to_string(), "<link> child not found");
}

}  // namespace
