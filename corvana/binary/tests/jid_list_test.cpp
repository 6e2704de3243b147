#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvana_binary/jid.hpp"

namespace corvana_binary {
namespace {

using S = JidServer;

// A shared record that holds a list beside other data of its owner.
struct Recipients {
    std::vector<Jid> list;
    std::string owner_note;
};

TEST(JidPushUnique, SameUserOnAnotherDeviceKeepsTheVeryRecord) {
    auto shared = std::make_shared<const Recipients>(Recipients{{Jid("111", S::Pn, 0, 1)}, "note"});
    auto again = Jid::push_unique(shared, Jid("111", S::Lid, 0, 7), &Recipients::list);
    EXPECT_EQ(again.get(), shared.get());  // identity, not a copy
}

TEST(JidPushUnique, NewUserCopiesTheRecordAndLeavesTheOldOne) {
    auto shared = std::make_shared<const Recipients>(Recipients{{Jid("111", S::Pn)}, "note"});
    auto grown = Jid::push_unique(shared, Jid("222", S::Pn, 0, 2), &Recipients::list);
    ASSERT_NE(grown.get(), shared.get());
    EXPECT_EQ(grown->list, (std::vector<Jid>{Jid("111", S::Pn), Jid("222", S::Pn, 0, 2)}));
    EXPECT_EQ(grown->owner_note, "note");
    EXPECT_EQ(shared->list.size(), 1u);
}

TEST(JidMatchesUser, OwnPhoneOrLidUser) {
    const Jid own_pn("111", S::Pn, 0, 4);
    const Jid own_lid("999", S::Lid);
    struct Case {
        const char* what;
        Jid address;
        std::optional<Jid> lid;
        bool expected;
    };
    const Case cases[] = {
        {"own phone user, other device", Jid("111", S::Pn, 0, 9), own_lid, true},
        {"other phone user", Jid("112", S::Pn), own_lid, false},
        {"own lid user", Jid("999", S::Lid, 0, 3), own_lid, true},
        {"lid without a known own lid", Jid("999", S::Lid), std::nullopt, false},
        // Only the phone-number and LID kinds can be the own user.
        {"phone user text on a hosted server", Jid("111", S::Hosted), own_lid, false},
        {"group named like the user", Jid("111", S::Group), own_lid, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Jid::matches_user(c.address, own_pn, c.lid), c.expected);
    }
}

TEST(JidAllMatch, EveryEntryNamesOneOfTheUsers) {
    const std::optional<Jid> pn = Jid("111", S::Pn);
    const std::optional<Jid> lid = Jid("999", S::Lid);
    struct Case {
        const char* what;
        std::vector<Jid> list;
        std::optional<Jid> first, second;
        bool expected;
    };
    const Case cases[] = {
        {"empty list with both given", {}, pn, lid, false},
        {"both absent", {Jid("111", S::Pn)}, std::nullopt, std::nullopt, false},
        {"own devices under both forms", {Jid("111", S::Pn, 0, 2), Jid("999", S::Lid, 0, 5)}, pn, lid, true},
        // Only the user text counts: a LID entry with the phone user's text matches.
        {"user text across servers", {Jid("111", S::Lid)}, pn, std::nullopt, true},
        {"one foreign entry", {Jid("111", S::Pn), Jid("222", S::Pn)}, pn, lid, false},
        {"second only", {Jid("999", S::Lid)}, std::nullopt, lid, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Jid::all_match(c.list, c.first, c.second), c.expected);
    }
}

TEST(JidSortDedup, OrdersByServerNameUserDeviceAndMergesTies) {
    struct Case {
        const char* what;
        std::vector<Jid> list;
        std::vector<Jid> sorted;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"one entry", {Jid("5", S::Lid, 0, 1)}, {Jid("5", S::Lid, 0, 1)}},
        // The two user "1" entries differ only in agent and become one.
        {"agent does not tell apart",
         {Jid("2", S::Pn), Jid("1", S::Pn, 0, 3), Jid("1", S::Pn, 1, 3)},
         {Jid("1", S::Pn, 0, 3), Jid("2", S::Pn)}},
        {"integrator does not tell apart",
         {Jid("7", S::Interop, 0, 1, 4), Jid("7", S::Interop, 0, 1, 9)},
         {Jid("7", S::Interop, 0, 1, 4)}},
        // Server names first; phone numbers sort as "legacy.ruvevidu.net", which comes before
        // "lid" (their own name would come after it).
        {"server name before user",
         {Jid("1", S::Lid), Jid("9", S::Pn), Jid("5", S::Broadcast)},
         {Jid("5", S::Broadcast), Jid("9", S::Pn), Jid("1", S::Lid)}},
        {"device last", {Jid("1", S::Pn, 0, 10), Jid("1", S::Pn, 0, 2)}, {Jid("1", S::Pn, 0, 2), Jid("1", S::Pn, 0, 10)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto list = c.list;
        Jid::sort_dedup(list);
        ASSERT_EQ(list.size(), c.sorted.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].user, c.sorted[i].user);
            EXPECT_EQ(list[i].server, c.sorted[i].server);
            EXPECT_EQ(list[i].device, c.sorted[i].device);
        }
    }
}

TEST(JidIsHosted, DeviceNinetyNineOrHostedServers) {
    EXPECT_TRUE(Jid("1", S::Pn, 0, 99).is_hosted());
    EXPECT_TRUE(Jid("1", S::Hosted).is_hosted());
    EXPECT_TRUE(Jid("1", S::HostedLid, 0, 1).is_hosted());
    EXPECT_FALSE(Jid("1", S::Lid, 0, 98).is_hosted());
}

}  // namespace
}  // namespace corvana_binary
