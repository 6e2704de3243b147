#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

#include "corvana_binary/node.hpp"
#include "corvana_core/devices/remote_devices.hpp"
#include "corvana_core/voip_control/call_events.hpp"

namespace {

using corvana_binary::ChildTagCursor;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_core::CallEventRecord;
using corvana_core::CallKeyDevice;
using corvana_core::ListCursor;

Node to_child(std::vector<std::pair<corvana_binary::ShortString, std::string>> attrs) {
    return NodeBuilder("to").attrs(std::move(attrs)).build();
}

Node participants(std::vector<Node> children) {
    return NodeBuilder("participants").children(std::move(children)).build();
}

const Jid own("15550001", JidServer::Pn);

TEST(FindChildWithJid, WalksMatchingChildrenAndResumesBehindEach) {
    Node to_with_jid = NodeBuilder("to").attr_jid("jid", own).build();
    const Node parent = participants({
        to_child({{"jid", "15550002@pn.ruvevidu.net"}}),
        NodeBuilder("enc").attr_jid("jid", own).build(),  // other tag
        to_child({{"jid", "15550001@pn.ruvevidu.net"}}),  // text value
        to_child({{"jid", "not an address@@"}}),           // does not parse: no match, walk on
        std::move(to_with_jid),                            // address value
    });
    ChildTagCursor cursor(parent, "to");
    const Node* first = Node::find_child_with_jid(cursor, own);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, &(*parent.children())[2]);
    EXPECT_EQ(cursor.position, 3u);
    const Node* second = Node::find_child_with_jid(cursor, own);
    EXPECT_EQ(second, &(*parent.children())[4]);
    EXPECT_EQ(Node::find_child_with_jid(cursor, own), nullptr);
    EXPECT_EQ(cursor.position, 5u);
}

TEST(FindChildWithJid, NoJidOrEmptyListFindsNothing) {
    const Node parent = participants({to_child({{"jid", "15550001@pn.ruvevidu.net"}})});
    ChildTagCursor cursor(parent, "to");
    EXPECT_EQ(Node::find_child_with_jid(cursor, std::nullopt), nullptr);
    EXPECT_EQ(cursor.position, cursor.children.size());

    const Node empty = NodeBuilder("participants").build();
    ChildTagCursor none(empty, "to");
    EXPECT_EQ(Node::find_child_with_jid(none, own), nullptr);
}

TEST(FindChildWithJid, OnlyTheFirstJidAttributeCounts) {
    Node child;
    child.tag = corvana_binary::ShortString("to");
    child.attrs.push_back({corvana_binary::ShortString("jid"),
                           corvana_binary::NodeValue(corvana_binary::ShortString("15550009@pn.ruvevidu.net"))});
    child.attrs.push_back({corvana_binary::ShortString("jid"), corvana_binary::NodeValue(own)});
    const Node parent = participants({std::move(child)});
    ChildTagCursor cursor(parent, "to");
    EXPECT_EQ(Node::find_child_with_jid(cursor, own), nullptr);
}

TEST(FindChildWithJid, AgentIgnoredOnLidButNotOnOtherServers) {
    struct Case {
        JidServer server;
        bool matches;
    };
    for (const Case c : {Case{JidServer::Lid, true}, Case{JidServer::Interop, false}}) {
        SCOPED_TRACE(static_cast<int>(c.server));
        const Node parent = participants({NodeBuilder("to").attr_jid("jid", Jid("77", c.server, 1)).build()});
        ChildTagCursor cursor(parent, "to");
        const Node* found = Node::find_child_with_jid(cursor, Jid("77", c.server, 0));
        EXPECT_EQ(found != nullptr, c.matches);
    }
}

TEST(NextUnseenRemoteDevice, SkipsUnmarkedOwnAndAlreadySeenDevices) {
    const Jid own_lid("900", JidServer::Lid, 0, 0);
    const Jid own_pn("15550001", JidServer::Pn);
    const std::vector<CallKeyDevice> first_participant = {
        {Jid("100", JidServer::Lid, 0, 1), 0},           // unmarked
        {Jid("900", JidServer::Lid, 0, 0, 7), 1},        // own device with another integrator
        {Jid("15550001", JidServer::Pn, 0, 0), 1},       // own phone-number device
        {Jid("100", JidServer::Lid, 0, 2), 1},
        {Jid("100", JidServer::Lid, 0, 2), 5},           // same device again
    };
    const std::vector<CallKeyDevice> second_participant = {
        {Jid("100", JidServer::Lid, 0, 2), 1},  // seen in the first participant
        {Jid("200", JidServer::Lid, 0, 0), 1},
    };
    std::unordered_set<Jid> seen;
    std::vector<Jid> picked;
    for (const auto* list : {&first_participant, &second_participant}) {
        ListCursor<CallKeyDevice> cursor{std::span<const CallKeyDevice>(*list)};
        while (const auto* entry =
                   corvana_core::devices::next_unseen_remote_device(cursor, own_lid, own_pn, seen))
            picked.push_back(entry->jid);
        EXPECT_EQ(cursor.position, list->size());
    }
    EXPECT_EQ(picked, (std::vector<Jid>{Jid("100", JidServer::Lid, 0, 2), Jid("200", JidServer::Lid)}));

    const std::vector<CallKeyDevice> empty;
    ListCursor<CallKeyDevice> none{std::span<const CallKeyDevice>(empty)};
    EXPECT_EQ(corvana_core::devices::next_unseen_remote_device(none, own_lid, std::nullopt, seen), nullptr);
}

CallEventRecord numbered(const Jid& a, const Jid& b, std::uint32_t n) {
    return {CallEventRecord::Numbered{{}, a, b, n}};
}
CallEventRecord pair(const Jid& a, const Jid& b) { return {CallEventRecord::Pair{a, b}}; }

TEST(CallEvents, PairSearchesRespectOrderKindAndCursor) {
    const Jid a("1", JidServer::Lid);
    const Jid b("2", JidServer::Lid);
    const std::vector<CallEventRecord> records = {
        numbered(a, b, 10), pair(b, a), CallEventRecord{CallEventRecord::Other{7}},
        pair(a, b),         numbered(a, b, 11), numbered(b, a, 12),
    };
    ListCursor<CallEventRecord> forward{std::span<const CallEventRecord>(records)};
    EXPECT_TRUE(corvana_core::call_events::contains_pair(forward, a, b));
    EXPECT_EQ(forward.position, 4u);
    EXPECT_FALSE(corvana_core::call_events::contains_pair(forward, a, b));
    EXPECT_EQ(forward.position, forward.end);

    ListCursor<CallEventRecord> backward{std::span<const CallEventRecord>(records)};
    EXPECT_EQ(corvana_core::call_events::last_pair_number(backward, a, b), 11u);  // (b, a) passed over
    EXPECT_EQ(backward.end, 4u);
    EXPECT_EQ(corvana_core::call_events::last_pair_number(backward, a, b), 10u);
    EXPECT_EQ(corvana_core::call_events::last_pair_number(backward, a, b), std::nullopt);
    EXPECT_EQ(backward.end, backward.position);

    const std::vector<CallEventRecord> empty;
    ListCursor<CallEventRecord> none{std::span<const CallEventRecord>(empty)};
    EXPECT_FALSE(corvana_core::call_events::contains_pair(none, a, b));
    EXPECT_EQ(corvana_core::call_events::last_pair_number(none, a, b), std::nullopt);
}

}  // namespace
