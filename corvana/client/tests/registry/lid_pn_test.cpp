// Learning LID and phone-number mappings: the cache's rules, the store row, the reconcile of a
// refused mapping, and the move of a first LID's device list and Signal state.

#include <gtest/gtest.h>

#include "corvana/registry/lid_pn_cache.hpp"
#include "registry_fixture.hpp"

namespace corvana {
namespace {

using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_core::LearningSource;
using corvana_core::StoreError;
using corvana_signal::ProtocolAddress;
using mivo_test_service::IqAnswer;
using testing::address_text;

LidPnEntry entry(std::string lid, std::string phone, std::int64_t created_at) {
    return LidPnEntry{std::make_shared<const std::string>(std::move(lid)),
                      std::make_shared<const std::string>(std::move(phone)), created_at,
                      LearningSource::Usync};
}

TEST(LidPnCache, ThePhoneIndexKeepsTheNewerMapping) {
    corvana_runtime::TestRuntime rt;
    auto topology = std::make_shared<DeviceTopology>();
    LidPnCache cache(std::nullopt, std::nullopt, topology);
    auto held = rt.block_on(cache.mutation_lock());

    rt.block_on(cache.add_mapping(entry("L", "P", 100)));
    EXPECT_EQ(rt.block_on(cache.get_lid_for_phone("P")), "L");
    EXPECT_EQ(rt.block_on(cache.get_phone_for_lid("L")), "P");
    EXPECT_EQ(cache.lid_for_contact_hash(LidPnCache::contact_hash("L")), "L");
    EXPECT_EQ(cache.lid_for_contact_hash(LidPnCache::contact_hash("P")), "L");
    EXPECT_EQ(topology->generation(), 1u);

    rt.block_on(cache.add_mapping(entry("L", "P2", 50)));  // P2 had nothing: it maps to L; P keeps L
    EXPECT_EQ(rt.block_on(cache.get_phone_for_lid("L")), "P2");
    EXPECT_EQ(rt.block_on(cache.get_lid_for_phone("P2")), "L");
    EXPECT_EQ(rt.block_on(cache.get_lid_for_phone("P")), "L");

    rt.block_on(cache.add_mapping(entry("L2", "P", 90)));  // older than P's entry
    EXPECT_EQ(rt.block_on(cache.get_phone_for_lid("L2")), "P");
    EXPECT_EQ(rt.block_on(cache.get_lid_for_phone("P")), "L");
    EXPECT_EQ(cache.lid_for_contact_hash(LidPnCache::contact_hash("P")), "L");

    rt.block_on(cache.add_mapping(entry("L3", "P", 100)));  // an equal time counts as newer
    EXPECT_EQ(rt.block_on(cache.get_lid_for_phone("P")), "L3");

    // Already in place both ways: nothing, not even a topology change.
    const auto generation = topology->generation();
    rt.block_on(cache.add_mapping(entry("L3", "P", 100)));
    EXPECT_EQ(topology->generation(), generation);

    // Known both ways is not yet a settled mapping: the text index must hold it too.
    EXPECT_FALSE(rt.block_on(cache.get_entry("P", "L3")));
    rt.block_on(cache.persist_entry("P", "L"));
    EXPECT_FALSE(rt.block_on(cache.get_entry("P", "L3")));
    rt.block_on(cache.persist_entry("P", "L3"));
    EXPECT_TRUE(rt.block_on(cache.get_entry("P", "L3")));
    EXPECT_TRUE(cache.tracks_writes());
    EXPECT_FALSE(LidPnCache(100, std::nullopt).tracks_writes());
}

struct Mapping : testing::Registry {
    Mapping() { connect(); }
};

TEST_F(Mapping, AKnownPairWritesNothingAndTakesNoLock) {
    learn("900", "15550001");
    EXPECT_EQ(store().calls("put_lid_mappings"), 1u);
    ASSERT_TRUE(store().lid_mappings.contains("900"));
    EXPECT_EQ(store().lid_mappings["900"].learning_source, "usync");
    EXPECT_EQ(store().lid_mappings["900"].updated_at, store().lid_mappings["900"].created_at);

    auto held = runtime.block_on(client->lid_pn_cache().mutation_lock());
    auto again =
        start(client->add_lid_pn_mapping("900", "15550001", LearningSource::PeerPnMessage));
    runtime.run_until_idle();
    ASSERT_TRUE(again.done());
    EXPECT_TRUE(again.value());
    EXPECT_EQ(store().calls("put_lid_mappings"), 1u);
}

TEST_F(Mapping, CreationTimeBySource) {
    struct Case {
        LearningSource source;
        std::int64_t created_at;
    };
    const Case cases[] = {
        {LearningSource::MigrationSyncOld, 0},
        {LearningSource::BlocklistInactive, 0},
        {LearningSource::BlocklistActive, corvana_runtime::TestRuntime::default_unix_millis / 1000},
        {LearningSource::PeerLidMessage, corvana_runtime::TestRuntime::default_unix_millis / 1000},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string lid_user = "70" + std::to_string(n);
        learn(lid_user, "1555100" + std::to_string(n++), c.source);
        SCOPED_TRACE(lid_user);
        EXPECT_EQ(store().lid_mappings[lid_user].created_at, c.created_at);
        EXPECT_EQ(runtime.block_on(client->lid_pn_cache().peek_lid(lid_user))->created_at, c.created_at);
    }
}

// Answers the reconcile's LID query for one number with one LID.
IqAnswer lid_answer(std::string phone, std::string lid_user) {
    return IqAnswer::custom([phone, lid_user](const Node& request) -> std::optional<Node> {
        const auto* usync = request.child_by_tag("usync");
        if (!usync || !usync->child_by_path({"query", "lid"})) return std::nullopt;
        auto user = NodeBuilder("user")
                        .attr_jid("jid", corvana_binary::Jid(phone, corvana_binary::JidServer::Pn))
                        .child(NodeBuilder("lid")
                                   .attr_jid("val", corvana_binary::Jid(
                                                        lid_user, corvana_binary::JidServer::Lid))
                                   .build())
                        .build();
        std::vector<Node> list;
        list.push_back(std::move(user));
        std::vector<Node> parts;
        parts.push_back(NodeBuilder("list").children(std::move(list)).build());
        std::vector<Node> content;
        content.push_back(NodeBuilder("usync").children(std::move(parts)).build());
        return mivo_test_service::stanzas::iq_result(request, std::move(content));
    });
}

TEST_F(Mapping, ALidWithANumberRefusesWeakSourcesAndReconciles) {
    const LearningSource weak[] = {LearningSource::Pairing, LearningSource::DeviceNotification,
                                   LearningSource::Other};
    int n = 0;
    for (auto source : weak) {
        const std::string lid_user = "80" + std::to_string(n);
        const std::string a = "1555200" + std::to_string(n);
        const std::string b = "1555300" + std::to_string(n);
        const std::string other_lid = "81" + std::to_string(n++);
        SCOPED_TRACE(lid_user);
        learn(lid_user, a);
        service->clear_iq_rules();
        service->on_iq("usync", "get", lid_answer(b, other_lid));
        const auto writes = store().calls("put_lid_mappings");
        learn(lid_user, b, source);
        pump();
        // The cache kept the old pair; the reconcile asked the server about B and stored its
        // answer.
        EXPECT_EQ(runtime.block_on(client->lid_pn_cache().get_phone_for_lid(lid_user)), a);
        EXPECT_EQ(runtime.block_on(client->lid_pn_cache().get_lid_for_phone(b)), other_lid);
        ASSERT_TRUE(store().lid_mappings.contains(other_lid));
        EXPECT_EQ(store().lid_mappings[other_lid].learning_source, "usync");
        EXPECT_EQ(store().calls("put_lid_mappings"), writes + 1);
    }
    // The same change learned by user sync replaces the mapping.
    learn("800", "15559999", LearningSource::Usync);
    EXPECT_EQ(runtime.block_on(client->lid_pn_cache().get_phone_for_lid("800")), "15559999");
    EXPECT_EQ(runtime.block_on(client->lid_pn_cache().get_lid_for_phone("15559999")), "800");
}

TEST_F(Mapping, TheFirstLidTakesTheDeviceListAlong) {
    stored_list("15550001", {{0, std::nullopt, false}, {3, 2, false}}, 7);
    client->device_list_cache().put_device_list(
        "15550001",
        std::make_shared<const corvana_core::SharedDeviceListRecord>(
            corvana_core::device_list_record::from_stored(store().device_lists["15550001"])));
    const auto before = client->device_topology().generation();
    learn("900", "15550001");
    ASSERT_TRUE(store().device_lists.contains("900"));
    EXPECT_FALSE(store().device_lists.contains("15550001"));
    EXPECT_EQ(store().device_lists["900"].devices.size(), 2u);
    EXPECT_EQ(store().device_lists["900"].raw_id, 7u);
    EXPECT_EQ(client->device_list_cache().get_device_list("15550001"), nullptr);
    ASSERT_NE(client->device_list_cache().get_device_list("900"), nullptr);
    EXPECT_GT(client->device_topology().generation(), before);
    EXPECT_EQ(
        logs.count(corvana_runtime::log::Level::Info,
                   fmt::format("Migrating device registry entry from PN {} to LID {} (2 devices)",
                               corvana_core::log_redact::log_fingerprint("15550001"),
                               corvana_core::log_redact::log_fingerprint("900"))),
        1u);

    // A second, different LID for the number moves nothing.
    stored_list("15550001", {{0, std::nullopt, false}});
    learn("901", "15550001");
    EXPECT_FALSE(store().device_lists.contains("901"));
    EXPECT_TRUE(store().device_lists.contains("15550001"));
}

TEST_F(Mapping, AStoreFailureKeepsTheCacheAnsweringAndTheNextLearnRetries) {
    stored_list("15550001", {{0, std::nullopt, false}});
    store().fail_every("put_lid_mappings", StoreError{StoreError::Validation{"disk full"}});
    auto failed = run(client->add_lid_pn_mapping("900", "15550001", LearningSource::Usync));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().to_string().starts_with("persisting LID-PN mapping: "));
    EXPECT_EQ(runtime.block_on(client->get_lid_for_phone(pn("15550001", 4))), lid("900", 4));
    EXPECT_TRUE(store().device_lists.contains("15550001"));  // no migration yet

    store().clear_failures();
    learn("900", "15550001");
    EXPECT_TRUE(store().lid_mappings.contains("900"));
    EXPECT_TRUE(store().device_lists.contains("900"));
    EXPECT_FALSE(store().device_lists.contains("15550001"));
    EXPECT_TRUE(runtime.block_on(client->lid_pn_cache().get_entry("15550001", "900")));
}

TEST_F(Mapping, TheFirstLidMovesSignalStateAndFlushes) {
    auto& cache = *client->signal_cache();
    const auto pn0 = ProtocolAddress::from_jid(pn("15550001"));
    const auto pn5 = ProtocolAddress::from_jid(pn("15550001", 5));
    runtime.block_on(cache.store_session(pn0, corvana_signal::SessionRecord{}));
    runtime.block_on(cache.store_session(pn5, corvana_signal::SessionRecord{}));
    runtime.block_on(cache.store_identity(pn0, std::vector<std::uint8_t>(32, 7)));
    learn("900", "15550001");
    EXPECT_TRUE(store().sessions.contains(address_text(lid("900"))));
    EXPECT_TRUE(store().sessions.contains(address_text(lid("900", 5))));
    EXPECT_FALSE(store().sessions.contains(address_text(pn("15550001"))));
    ASSERT_TRUE(store().identities.contains(address_text(lid("900"))));
    EXPECT_FALSE(store().identities.contains(address_text(pn("15550001"))));
}

TEST_F(Mapping, SignalMigrationCounts) {
    auto& cache = *client->signal_cache();
    const std::vector<std::uint8_t> pn_key(32, 1);
    const std::vector<std::uint8_t> lid_key(32, 2);
    const auto pn0 = ProtocolAddress::from_jid(pn("15550001"));
    const auto lid0 = ProtocolAddress::from_jid(lid("900"));
    using Counts = SignalMigrationCounts;

    // Nothing there: all zero after 100 devices.
    EXPECT_EQ(run(client->migrate_signal_state_to_lid(pn("15550001"), lid("900"))), Counts{});

    // Device 0 with a session and an identity.
    runtime.block_on(cache.store_session(pn0, corvana_signal::SessionRecord{}));
    runtime.block_on(cache.store_identity(pn0, pn_key));
    EXPECT_EQ(run(client->migrate_signal_state_to_lid(pn("15550001"), lid("900"))),
              (Counts{.sessions_migrated = 1, .sessions_examined = 1, .identities_migrated = 1}));
    EXPECT_EQ(cache.try_has_session(lid0), 1);
    auto moved_identity = runtime.block_on(cache.get_identity(lid0, store()));
    ASSERT_TRUE(moved_identity && *moved_identity);
    EXPECT_EQ(**moved_identity, pn_key);
    // Twice: the second pass finds nothing.
    EXPECT_EQ(run(client->migrate_signal_state_to_lid(pn("15550001"), lid("900"))), Counts{});

    // The LID already has both: the session is replaced, the LID identity stays.
    runtime.block_on(cache.store_session(pn0, corvana_signal::SessionRecord{}));
    runtime.block_on(cache.store_identity(pn0, pn_key));
    runtime.block_on(cache.store_identity(lid0, lid_key));
    EXPECT_EQ(run(client->migrate_signal_state_to_lid(pn("15550001"), lid("900"))),
              (Counts{.sessions_migrated = 1, .sessions_examined = 1, .identities_dropped = 1}));
    EXPECT_EQ(**runtime.block_on(cache.get_identity(lid0, store())), lid_key);
    EXPECT_EQ(*runtime.block_on(cache.get_identity(pn0, store())), nullptr);

    // Device 99 is the last one moved; a checked-out session is skipped with a warning while its
    // identity still moves.
    const auto pn99 = ProtocolAddress::from_jid(pn("15550001", 99));
    const auto pn3 = ProtocolAddress::from_jid(pn("15550001", 3));
    runtime.block_on(cache.store_session(pn99, corvana_signal::SessionRecord{}));
    runtime.block_on(cache.store_session(pn3, corvana_signal::SessionRecord{}));
    runtime.block_on(cache.store_identity(pn3, pn_key));
    auto out = runtime.block_on(cache.checkout_session(pn3, store()));
    ASSERT_TRUE(out && out->record);
    EXPECT_EQ(run(client->migrate_signal_state_to_lid(pn("15550001"), lid("900"))),
              (Counts{.sessions_migrated = 1,
                      .session_failures = 1,
                      .sessions_examined = 2,
                      .identities_migrated = 1}));
    EXPECT_EQ(logs.count(corvana_runtime::log::Level::Warn,
                         fmt::format("Skipping session migration for {}: {}",
                                     corvana_core::log_redact::log_fingerprint(pn3.text()),
                                     corvana_core::SignalCacheError{
                                         corvana_core::SignalCacheError::AlreadyCheckedOut{}}
                                         .to_string())),
              1u);
}

TEST_F(Mapping, LookupsByAddress) {
    learn("900", "15550001");
    struct Case {
        Jid given;
        Jid expected;
    };
    const Case cases[] = {
        {pn("15550001", 3), lid("900", 3)},
        {Jid("15550001", JidServer::Hosted, 0, 99), Jid("900", JidServer::HostedLid, 0, 99)},
        {pn("15550002", 3), pn("15550002", 3)},  // unknown number
        {Jid::group("15550001-123"), Jid::group("15550001-123")},
        {lid("900"), lid("900")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.to_string());
        EXPECT_EQ(runtime.block_on(client->get_lid_for_phone(c.given)), c.expected);
    }
    EXPECT_EQ(runtime.block_on(client->get_counterpart_user(pn("15550001"))), "900");
    EXPECT_EQ(runtime.block_on(client->get_counterpart_user(lid("900"))), "15550001");
    EXPECT_EQ(runtime.block_on(client->get_counterpart_user(Jid::group("900"))), std::nullopt);
}

TEST_F(Mapping, EntriesLoadFromTheStore) {
    store().lid_mappings["950"] = {"950", "15550050", 42, "from-the-future", 42};
    auto loaded = run(client->get_lid_pn_entry(pn("15550050")));
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(*(*loaded)->lid, "950");
    EXPECT_EQ((*loaded)->learning_source, LearningSource::Other);
    EXPECT_EQ((*loaded)->created_at, 42);
    EXPECT_EQ(runtime.block_on(client->lid_pn_cache().get_phone_for_lid("950")), "15550050");
    EXPECT_EQ(*run(client->get_lid_pn_entry(Jid::group("950"))), std::nullopt);

    store().fail_every("get_lid_mapping", StoreError{StoreError::Validation{"broken"}});
    EXPECT_FALSE(run(client->get_lid_pn_entry(lid("951"))));
}

}  // namespace
}  // namespace corvana
