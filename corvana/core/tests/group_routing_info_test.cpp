#include <gtest/gtest.h>

#include "corvana_core/groups/group_routing_info.hpp"

namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_core::GroupRoutingInfo;
using corvana_core::LidEntry;
using corvana_json::AddressingMode;

Jid P(const char* u, std::uint16_t d = 0) { return Jid(u, JidServer::Pn, 0, d); }
Jid L(const char* u, std::uint16_t d = 0) { return Jid(u, JidServer::Lid, 0, d); }

std::vector<std::string> lids(const GroupRoutingInfo& g) {
    std::vector<std::string> out;
    for (const auto& e : g.lid_entries()) out.push_back(e.lid);
    return out;
}

TEST(GroupRoutingInfo, SortedEntriesAndPhoneIndex) {
    GroupRoutingInfo g({L("b"), L("a")}, AddressingMode::Lid,
                       {{"b", P("200")}, {"ab", P("100")}, {"a", P("100")}, {"c", P("300")}});
    EXPECT_EQ(lids(g), (std::vector<std::string>{"a", "ab", "b", "c"}));
    // Two LIDs of one phone user: the index keeps the greater LID text.
    auto [found, pos] = g.find_by_phone("100");
    ASSERT_TRUE(found);
    EXPECT_EQ(g.lid_entries()[pos].lid, "ab");
    EXPECT_EQ(g.phone_index().size(), 3u);
    EXPECT_FALSE(g.find_by_phone("999").first);
    ASSERT_NE(g.lookup_by_text("c"), nullptr);
    EXPECT_EQ(*g.lookup_by_text("c"), P("300"));
    EXPECT_EQ(g.lookup_by_text("zz"), nullptr);
    EXPECT_FALSE(g.is_community_announce);
}

TEST(GroupRoutingInfo, ToLidJid) {
    GroupRoutingInfo g({}, AddressingMode::Lid, {{"77", P("100")}});
    EXPECT_EQ(g.to_lid_jid(P("100", 3)), L("77", 3));
    EXPECT_EQ(g.to_lid_jid(P("101", 3)), P("101", 3));
    EXPECT_EQ(g.to_lid_jid(L("100", 3)), L("100", 3));
}

TEST(GroupRoutingInfo, Merge) {
    GroupRoutingInfo pn({}, AddressingMode::Pn, {{"1", P("10")}});
    pn.merge_lid_entries({{"2", P("20")}});
    EXPECT_EQ(lids(pn), std::vector<std::string>{"1"});

    GroupRoutingInfo g({}, AddressingMode::Lid, {{"1", P("10")}});
    g.merge_lid_entries({{"1", P("99")}, {"3", P("30")}, {"2", P("20")}, {"2", P("21")}});
    EXPECT_EQ(lids(g), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(*g.lookup_by_text("1"), P("10"));  // the existing mapping wins
    EXPECT_EQ(*g.lookup_by_text("2"), P("20"));  // the earliest new duplicate wins
    EXPECT_TRUE(g.find_by_phone("30").first);
}

TEST(GroupRoutingInfo, RemoveParticipants) {
    GroupRoutingInfo g({P("10"), L("2"), P("30")}, AddressingMode::Lid, {{"1", P("10")}, {"2", P("20")}, {"3", P("30")}});
    std::vector<std::string> leaving{"10", "2"};
    g.remove_participants(leaving);
    EXPECT_EQ(g.participants, std::vector<Jid>{P("30")});
    EXPECT_EQ(lids(g), std::vector<std::string>{"3"});
    EXPECT_FALSE(g.find_by_phone("10").first);
    std::vector<std::string> nobody{"x"};
    g.remove_participants(nobody);
    EXPECT_EQ(lids(g), std::vector<std::string>{"3"});
}

TEST(GroupRoutingInfo, StoredForm) {
    corvana_json::GroupRoutingInfoDe de;
    de.participants = {P("1")};
    de.addressing_mode = AddressingMode::Lid;
    de.lid_to_pn_map = {{"z", P("1")}, {"a", P("2")}, {"z", P("3")}};
    GroupRoutingInfo g = GroupRoutingInfo::from_de(de);
    EXPECT_FALSE(g.is_community_announce);  // absent, not false
    EXPECT_EQ(*g.lookup_by_text("z"), P("3"));
    auto back = g.to_de();
    ASSERT_EQ(back.lid_to_pn_map.size(), 2u);
    EXPECT_EQ(back.lid_to_pn_map[0].first, "a");
    EXPECT_EQ(corvana_json::group_routing_json::write(back).find("is_community_announce"), std::string::npos);
    de.is_community_announce = true;
    EXPECT_EQ(GroupRoutingInfo::from_de(de).is_community_announce, true);
}

TEST(GroupRoutingInfo, SortIsStableAndBytewise) {
    std::vector<LidEntry> entries;
    for (int i = 0; i < 50; ++i) entries.push_back({std::string(1, static_cast<char>('a' + i % 5)), P(std::to_string(i).c_str())});
    entries.push_back({"\xC3\xA9", P("x")});  // a byte above 0x7F sorts after ASCII
    auto order = GroupRoutingInfo::sorted_order(entries, false);
    for (std::size_t k = 1; k < order.size(); ++k) {
        const auto& a = entries[order[k - 1]];
        const auto& b = entries[order[k]];
        ASSERT_LE(a.lid, b.lid);
        if (a.lid == b.lid) {
            EXPECT_LT(order[k - 1], order[k]);
        }
    }
    EXPECT_EQ(entries[order.back()].lid, "\xC3\xA9");
}

}  // namespace
