// The LID refresh a stanza's refresh_lid="true" asks for, end to end against the loopback
// service, and the warm-up of the mapping cache from the store.

#include <gtest/gtest.h>

#include "corvana/registry/lid_pn_cache.hpp"
#include "registry_fixture.hpp"

namespace corvana {
namespace {

using corvana_runtime::log::Level;

struct LidRefresh : testing::Registry {
    LidRefresh() {
        connect();
        directory->set_user("15550001", User{.devices = {{0}}, .lid = "900"});
    }
    void ack(const Jid& from, std::string value) {
        service->send_refresh_lid_ack(from, std::move(value));
        pump();
    }
};

TEST_F(LidRefresh, OnlyTheExactTextTrueStartsARefresh) {
    for (const char* value : {"True", "1", "TRUE", "yes", ""}) {
        SCOPED_TRACE(value);
        ack(pn("15550001"), value);
    }
    EXPECT_TRUE(directory->lid_requests().empty());
    EXPECT_EQ(runtime.block_on(client->lid_pn_cache().get_lid_for_phone("15550001")), std::nullopt);

    // A phone-number address is queried in the form the query builder gives it; the answer is
    // learned and stored.
    ack(pn("15550001", 2), "true");
    const std::vector<std::vector<Jid>> asked = {{pn("15550001")}};
    EXPECT_EQ(directory->lid_requests(), asked);
    EXPECT_EQ(runtime.block_on(client->lid_pn_cache().get_lid_for_phone("15550001")), "900");
    ASSERT_TRUE(store().lid_mappings.contains("900"));
    EXPECT_EQ(store().lid_mappings["900"].learning_source, "usync");
    EXPECT_EQ(client->lid_refreshes_in_flight(), 0u);
    EXPECT_TRUE(directory->violations().empty());
}

TEST_F(LidRefresh, ALidIsRefreshedUnderItsPhoneNumber) {
    ack(lid("900"), "true");  // nothing known yet
    EXPECT_TRUE(directory->lid_requests().empty());
    EXPECT_EQ(logs.count(Level::Debug, "refresh_lid: no phone number to refresh 900@lid under"),
              1u);

    learn("900", "15550001");
    ack(lid("900", 3), "true");
    const std::vector<std::vector<Jid>> asked = {{pn("15550001")}};
    EXPECT_EQ(directory->lid_requests(), asked);
}

TEST_F(LidRefresh, ConcurrentRefreshesOfOneAddressQueryOnce) {
    std::vector<corvana_binary::Node> acks;
    for (int i = 0; i < 2; ++i)
        acks.push_back(corvana_binary::NodeBuilder("ack")
                           .attr("id", "r" + std::to_string(i))
                           .attr("class", "message")
                           .attr_jid("from", pn("15550001"))
                           .attr("refresh_lid", "true")
                           .build());
    service->send_burst(std::move(acks));
    pump();
    EXPECT_EQ(directory->lid_requests().size(), 1u);

    // Once it is done, the next request asks again.
    ack(pn("15550001"), "true");
    EXPECT_EQ(directory->lid_requests().size(), 2u);
}

TEST_F(LidRefresh, TheInFlightSetShrinksAfterABurst) {
    std::vector<corvana_binary::Node> acks;
    for (int i = 0; i < 100; ++i)
        acks.push_back(corvana_binary::NodeBuilder("ack")
                           .attr("id", "b" + std::to_string(i))
                           .attr("class", "message")
                           .attr_jid("from", pn("1555700" + std::to_string(i)))
                           .attr("refresh_lid", "true")
                           .build());
    service->send_burst(std::move(acks));
    pump();
    pump();
    EXPECT_EQ(directory->lid_requests().size(), 100u);
    EXPECT_EQ(client->lid_refreshes_in_flight(), 0u);
    EXPECT_LE(client->lid_refresh_room(), 32u);
}

TEST_F(LidRefresh, AFailedQueryStoresNothingAndFreesTheAddress) {
    directory->fail_next(500);
    ack(pn("15550001"), "true");
    EXPECT_EQ(runtime.block_on(client->lid_pn_cache().get_lid_for_phone("15550001")), std::nullopt);
    EXPECT_EQ(client->lid_refreshes_in_flight(), 0u);
    ack(pn("15550001"), "true");
    EXPECT_EQ(runtime.block_on(client->lid_pn_cache().get_lid_for_phone("15550001")), "900");
}

struct WarmUp : testing::Registry {};

TEST_F(WarmUp, LoadsEveryStoredMappingWithOneTopologyChange) {
    store().lid_mappings["900"] = {"900", "15550001", 10, "usync", 10};
    store().lid_mappings["901"] = {"901", "15550002", 20, "pairing", 20};
    store().lid_mappings["902"] = {"902", "15550002", 5, "migration_sync_old", 5};
    auto& topology = client->device_topology();
    const auto before = topology.generation();
    ASSERT_TRUE(run(client->warm_up_lid_pn_cache()));
    EXPECT_EQ(topology.generation(), before + 1);
    EXPECT_FALSE(topology.unchanged_since(before, DeviceTopology::keys_of({"902"})));
    EXPECT_FALSE(topology.unchanged_since(before, DeviceTopology::keys_of({"15550001"})));

    auto& cache = client->lid_pn_cache();
    EXPECT_EQ(runtime.block_on(cache.get_lid_for_phone("15550002")), "901");  // the newer one
    EXPECT_EQ(runtime.block_on(cache.get_phone_for_lid("902")), "15550002");
    EXPECT_EQ(runtime.block_on(cache.peek_lid("901"))->learning_source, LearningSource::Pairing);
    // Current mappings count as migrated; the older one does not.
    EXPECT_TRUE(runtime.block_on(cache.get_entry("15550001", "900")));
    EXPECT_TRUE(runtime.block_on(cache.load_from_store("15550002", "901")));
    EXPECT_FALSE(runtime.block_on(cache.load_from_store("15550002", "902")));
    EXPECT_EQ(logs.count(Level::Debug, "LID-PN cache warm-up: no entries found in storage"), 0u);
}

TEST_F(WarmUp, AnEmptyStoreChangesNothing) {
    const auto before = client->device_topology().generation();
    ASSERT_TRUE(run(client->warm_up_lid_pn_cache()));
    EXPECT_EQ(client->device_topology().generation(), before);
    EXPECT_EQ(logs.count(Level::Debug, "LID-PN cache warm-up: no entries found in storage"), 1u);

    store().fail_every("get_all_lid_mappings",
                       corvana_core::StoreError{corvana_core::StoreError::Validation{"broken"}});
    EXPECT_FALSE(run(client->warm_up_lid_pn_cache()));
}

}  // namespace
}  // namespace corvana
