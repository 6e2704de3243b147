#include <gtest/gtest.h>

#include "corvana_core/groups/group_entries.hpp"
#include "iq_answers.hpp"

namespace {

using namespace corvana_core;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_binary::NodeRef;
using Known = GroupNotificationKind::Known;
using A = GroupNotificationAction;
using Attrs = std::vector<std::pair<corvana_binary::ShortString, std::string>>;

Jid pn(std::string_view u) { return Jid(u, JidServer::Pn); }

Node node(std::string_view tag, Attrs attrs = {}, std::vector<Node> kids = {}) {
    auto b = NodeBuilder::with_tag(corvana_binary::ShortString(tag));
    b.attrs(std::move(attrs));
    if (!kids.empty()) b.children(std::move(kids));
    return b.build();
}

// The actions of a notification holding `kids`.
std::vector<A> actions(std::vector<Node> kids, bool* flag = nullptr) {
    Node n = node("notification", {}, std::move(kids));
    NodeRef ref = n.as_ref();
    bool missing = false;
    std::span<const NodeRef> kids_view;
    if (ref.children()) kids_view = *ref.children();
    auto out = group_notification::parse_actions(kids_view, missing);
    if (flag) *flag = missing;
    return out;
}

A one(Node child) {
    std::vector<Node> kids;
    kids.push_back(std::move(child));
    return actions(std::move(kids)).at(0);
}

TEST(GroupNotificationActions, FixtureNotification) {
    Node n = mivo_iq_fixtures::iq_answer("group_notification");
    NodeRef ref = n.as_ref();
    bool missing = false;
    auto list = group_notification::parse_actions(*ref.children(), missing);
    EXPECT_TRUE(missing);
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(list[0].kind, GroupNotificationKind{Known::Add});
    const auto* add = list[0].get<A::Participants>();
    ASSERT_EQ(add->participants.size(), 1u);  // the unreadable "jid" is skipped
    EXPECT_EQ(add->participants[0].jid, pn("15551230001"));
    EXPECT_EQ(add->participants[0].type, GroupParticipantType::Admin);
    EXPECT_EQ(add->reason, "invite");
    EXPECT_EQ(*list[1].get<A::Subject>(), (A::Subject{"Trip", pn("15551230002"), std::nullopt, std::nullopt, 1700000000}));
    EXPECT_EQ(*list[2].get<A::Description>(), (A::Description{"D1", "hi"}));
    EXPECT_EQ(*list[3].get<A::Ephemeral>(), (A::Ephemeral{604800, 1}));
    EXPECT_EQ(list[4].get<A::MemberAddMode>()->mode, "all_member_add");
    EXPECT_EQ(list[5].get<A::Link>()->link_type, "sub_group");
    EXPECT_EQ(list[5].get<A::Link>()->node.tag.view(), "link");
    EXPECT_EQ(list[6].kind, GroupNotificationKind{GroupNotificationKind::Other{"ADD"}});
}

TEST(GroupNotificationActions, EdgeCases) {
    bool flag = true;
    EXPECT_TRUE(actions({}, &flag).empty());
    EXPECT_FALSE(flag);
    EXPECT_TRUE(actions({node("missing_participant_identification"), node("missing_participant_identification")}, &flag).empty());
    EXPECT_TRUE(flag);
    EXPECT_TRUE(one(node("add")).get<A::Participants>()->participants.empty());
    EXPECT_EQ(*one(node("not_ephemeral")).get<A::Ephemeral>(), (A::Ephemeral{0, std::nullopt}));
    EXPECT_EQ(one(node("ephemeral", {{"expiration", "4294967296"}, {"trigger", "4294967296"}})).get<A::Ephemeral>()->expiration, 0u);
    EXPECT_EQ(*one(node("description", {{"id", "x"}}, {node("delete"), node("body")})).get<A::Description>(),
              (A::Description{"x", std::nullopt}));
    EXPECT_EQ(*one(node("description")).get<A::Description>(), (A::Description{"", std::nullopt}));
    EXPECT_TRUE(one(node("membership_approval_mode", {}, {node("group_join", {{"state", "on"}})}))
                    .get<A::MembershipApprovalMode>()->enabled);
    EXPECT_FALSE(one(node("membership_approval_mode", {}, {node("group_join", {{"state", "off"}})}))
                     .get<A::MembershipApprovalMode>()->enabled);
    EXPECT_FALSE(one(node("membership_approval_mode")).get<A::MembershipApprovalMode>()->enabled);
    EXPECT_EQ(one(node("member_add_mode", {}, {node("x")})).get<A::MemberAddMode>()->mode, "");
    auto subject = one(node("subject", {{"subject", "Trip"}, {"s_t", "abc"}}));
    EXPECT_EQ(subject.get<A::Subject>()->subject, "Trip");
    EXPECT_FALSE(subject.get<A::Subject>()->s_t);
    auto link = one(node("link"));
    EXPECT_EQ(link.get<A::Link>()->link_type, "");
    EXPECT_EQ(link.get<A::Link>()->node, node("link"));
    auto change = one(node("change_number", {{"jid", pn("5").to_string()}},
                           {node("sub_group_suggestion", {{"jid", Jid::group("1-1").to_string()}}),
                            node("sub_group_suggestion"), node("sub_group_suggestion", {{"jid", Jid::group("1-2").to_string()}})}));
    EXPECT_EQ(*change.get<A::ChangeNumber>(), (A::ChangeNumber{pn("5"), {Jid::group("1-1"), Jid::group("1-2")}}));
    auto requests = one(node("created_membership_requests", {{"request_method", "non_admin_add"}},
                             {node("requested_user", {{"jid", pn("7").to_string()}, {"participant_username", "u"}})}));
    const auto* created = requests.get<A::CreatedMembershipRequests>();
    EXPECT_EQ(created->request_method, MembershipRequestMethod::NonAdminAdd);
    ASSERT_EQ(created->requested_users.size(), 1u);
    EXPECT_FALSE(created->requested_users[0].username);
    EXPECT_EQ(one(node("membership_approval_request", {{"request_method", "bogus"}})).get<A::MembershipApprovalRequest>()->request_method,
              MembershipRequestMethod::InviteLink);
    EXPECT_EQ(std::holds_alternative<std::monostate>(one(node("revoke")).payload), true);
}

TEST(GroupParticipantEntries, Steps) {
    Node list = node("x", {}, {node("admin"), node("participant", {{"jid", "not-a-jid@nowhere"}}),
                               node("participant", {{"jid", pn("1").to_string()}, {"type", "owner"}, {"participant_username", "p"},
                                                    {"join_time", "+17"}, {"group_history_sent_state", "history_sent"}}),
                               node("participant", {{"jid", pn("2").to_string()}, {"username", "u"}, {"participant_username", "p"},
                                                    {"join_time", "-1"}, {"group_history_sent_state", "HISTORY_SENT"},
                                                    {"phone_number", "bad"}, {"lid", Jid("9", JidServer::Lid).to_string()}})});
    NodeRef ref = list.as_ref();
    std::size_t pos = 0;
    auto first = group_notification::next_participant(*ref.children(), pos);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->jid, pn("1"));
    EXPECT_FALSE(first->type);
    EXPECT_EQ(first->username, "p");
    EXPECT_EQ(first->join_time, 17u);
    EXPECT_FALSE(first->group_history_sent_state);
    auto second = group_notification::next_participant(*ref.children(), pos);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->username, "u");
    EXPECT_FALSE(second->join_time);
    EXPECT_FALSE(second->phone_number);
    EXPECT_EQ(second->lid, Jid("9", JidServer::Lid));
    EXPECT_EQ(second->group_history_sent_state, GroupHistorySentState::HistorySent);
    EXPECT_FALSE(group_notification::next_participant(*ref.children(), pos));
    EXPECT_EQ(pos, 4u);

    Node only_other = node("x", {}, {node("admin"), node("user", {{"jid", pn("1").to_string()}})});
    pos = 0;
    EXPECT_FALSE(group_notification::next_participant(*only_other.as_ref().children(), pos));

    Node receipt = node("participants", {}, {node("user", {{"jid", pn("3").to_string()}, {"t", "12"}, {"type", "Read-Self"}})});
    NodeRef r = receipt.as_ref();
    pos = 0;
    EXPECT_EQ(receipt::next_user(*r.children(), pos), (ReceiptUser{pn("3"), 12, "Read-Self", std::nullopt, std::nullopt}));
}

TEST(GroupParticipantEntries, Roles) {
    EXPECT_EQ(group_participant_type::from_text("superadmin"), GroupParticipantType::Superadmin);
    EXPECT_EQ(group_participant_type::from_text("member").error().to_string(), "unknown GroupParticipantType: member");
    EXPECT_EQ(participant_type::from_text("member"), ParticipantType::Member);
    EXPECT_EQ(participant_type::from_text("participant").error().to_string(), "unknown ParticipantType: participant");
}

}  // namespace
