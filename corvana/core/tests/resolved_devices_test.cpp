#include <gtest/gtest.h>

#include <thread>

#include "corvana_core/messages/participant_hash.hpp"
#include "corvana_core/send/resolved_devices.hpp"

namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_core::JidListPair;
using corvana_core::ResolvedDevices;
namespace dm = corvana_core::dm;
namespace rd = corvana_core::resolved_devices;

Jid P(const char* u, std::uint16_t d) { return Jid(u, JidServer::Pn, 0, d); }
Jid L(const char* u, std::uint16_t d) { return Jid(u, JidServer::Lid, 0, d); }

TEST(DmTargets, SenderRemovedRecipientsFirst) {
    ResolvedDevices r = dm::collect_target_devices({P("R", 0), P("R", 3), P("P", 0), P("P", 2)}, P("P", 2), std::nullopt);
    ASSERT_EQ(r.devices.size(), 3u);
    EXPECT_EQ(r.split, 2u);
    auto recipients = dm::recipient_devices_slice(r);
    EXPECT_EQ(std::vector<Jid>(recipients.begin(), recipients.end()), (std::vector<Jid>{P("R", 0), P("R", 3)}));
    auto own = dm::own_devices_slice(r);
    EXPECT_EQ(std::vector<Jid>(own.begin(), own.end()), std::vector<Jid>{P("P", 0)});
}

TEST(DmTargets, OwnLidAndEdgeLists) {
    ResolvedDevices r = dm::collect_target_devices({L("Q", 2), L("Q", 5), P("R", 1), P("P", 2)}, P("P", 2), L("Q", 2));
    EXPECT_EQ(r.split, 1u);
    ASSERT_EQ(r.devices.size(), 2u);
    EXPECT_EQ(r.devices[0], P("R", 1));
    EXPECT_EQ(r.devices[1], L("Q", 5));

    ResolvedDevices only_self = dm::collect_target_devices({P("P", 2), P("P", 2)}, P("P", 2), std::nullopt);
    EXPECT_TRUE(only_self.devices.empty());
    EXPECT_EQ(only_self.split, 0u);
    EXPECT_EQ(rd::participant_hash(only_self), "2:47DEQpj8");

    ResolvedDevices no_recipient = dm::collect_target_devices({P("P", 0), P("P", 4)}, P("P", 2), std::nullopt);
    EXPECT_EQ(no_recipient.split, 0u);
    EXPECT_EQ(no_recipient.devices.size(), 2u);

    // The server is not compared: the own user on another server is still the sender.
    ResolvedDevices other_server = dm::collect_target_devices({Jid("P", JidServer::Hosted, 0, 2)}, P("P", 2), std::nullopt);
    EXPECT_TRUE(other_server.devices.empty());
}

TEST(DmTargets, PhashAndDerivedAreKeptOnce) {
    ResolvedDevices r = dm::collect_target_devices({P("R", 0), P("R", 3)}, P("P", 1), std::nullopt);
    auto expected = corvana_core::messages::participant_list_hash(r.devices).value();
    std::optional<std::string> a, b;
    std::thread t1([&] { a = rd::participant_hash(r); });
    std::thread t2([&] { b = rd::participant_hash(r); });
    t1.join();
    t2.join();
    EXPECT_EQ(a, expected);
    EXPECT_EQ(b, expected);
    ASSERT_NE(r.phash.get(), nullptr);
    EXPECT_EQ(*r.phash.get(), expected);

    auto shorter = r.offer_derived(corvana_core::lists::freeze_pair({P("x", 0)}, {}));
    ASSERT_TRUE(std::holds_alternative<JidListPair>(shorter));
    EXPECT_EQ(r.derived.get(), nullptr);
    auto fits = r.offer_derived(corvana_core::lists::freeze_pair({P("x", 0), P("y", 0)}, {P("z", 0)}));
    ASSERT_TRUE(std::holds_alternative<const JidListPair*>(fits));
    auto second = r.offer_derived(corvana_core::lists::freeze_pair({P("a", 0), P("b", 0)}, {}));
    ASSERT_TRUE(std::holds_alternative<const JidListPair*>(second));
    EXPECT_EQ(std::get<const JidListPair*>(second)->first[0], P("x", 0));  // the first writer won
}

TEST(GroupPhash, OwnDeviceOnceAndDuplicates) {
    std::vector<Jid> with_own{P("1", 0), P("2", 3), P("9", 1)};
    std::vector<Jid> without_own{P("1", 0), P("2", 3)};
    EXPECT_EQ(rd::compute_participant_hash(with_own, P("9", 1)), rd::compute_participant_hash(without_own, P("9", 1)));
    std::vector<Jid> doubled{P("1", 0), P("2", 3), P("2", 3)};
    EXPECT_EQ(rd::compute_participant_hash(doubled, P("9", 1)), rd::compute_participant_hash(without_own, P("9", 1)));
    // An empty list hashes the own device alone.
    std::vector<Jid> own_only{P("9", 1)};
    EXPECT_EQ(rd::compute_participant_hash({}, P("9", 1)), corvana_core::messages::participant_list_hash(own_only).value());
    // Two devices differing only in the agent render alike, so both enter the digest.
    std::vector<Jid> agents{Jid("5", JidServer::Group, 1, 0), Jid("5", JidServer::Group, 2, 0)};
    std::vector<Jid> one_agent{Jid("5", JidServer::Group, 1, 0)};
    EXPECT_NE(rd::compute_participant_hash(agents, P("9", 1)), rd::compute_participant_hash(one_agent, P("9", 1)));

    ResolvedDevices r(without_own, 2);
    auto first = rd::cached_participant_hash(r, P("9", 1));
    EXPECT_EQ(first, rd::compute_participant_hash(without_own, P("9", 1)));
    auto other = rd::cached_participant_hash(r, P("8", 1));
    EXPECT_NE(other, first);
    EXPECT_EQ(r.group_phash.get()->first, P("9", 1));
    EXPECT_EQ(rd::cached_participant_hash(r, P("9", 1)), first);
}

}  // namespace
