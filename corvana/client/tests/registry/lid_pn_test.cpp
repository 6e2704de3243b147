// Learning LID and phone-number mappings: the cache's rules, the store row, the reconcile of a
// refused mapping, and the move of a first LID's device list and Signal state.

#include <gtest/gtest.h>

#include "../memory_cache_store.hpp"
#include "corvana/registry/lid_pn_cache.hpp"
#include "corvana_signal/protocol/state/session.hpp"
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
    auto add = [&](std::string lid, std::string phone, std::int64_t at) {
        rt.block_on(cache.add_mapping(entry(std::move(lid), std::move(phone), at), true));
    };
    auto lid_of = [&](std::string phone) { return rt.block_on(cache.get_lid_for_phone(phone)); };
    auto phone_of = [&](std::string lid) { return rt.block_on(cache.get_phone_for_lid(lid)); };

    add("L", "P", 100);
    EXPECT_EQ(lid_of("P"), "L");
    EXPECT_EQ(phone_of("L"), "P");
    EXPECT_EQ(cache.lid_for_contact_hash(LidPnCache::contact_hash("L")), "L");
    EXPECT_EQ(cache.lid_for_contact_hash(LidPnCache::contact_hash("P")), "L");
    EXPECT_EQ(topology->generation(), 1u);

    add("L", "P2", 50);  // P2 had nothing: it maps to L; P keeps L
    EXPECT_EQ(phone_of("L"), "P2");
    EXPECT_EQ(lid_of("P2"), "L");
    EXPECT_EQ(lid_of("P"), "L");

    add("L2", "P", 90);  // older than P's entry
    EXPECT_EQ(phone_of("L2"), "P");
    EXPECT_EQ(lid_of("P"), "L");
    EXPECT_EQ(cache.lid_for_contact_hash(LidPnCache::contact_hash("P")), "L");

    add("L3", "P", 100);  // an equal time counts as newer
    EXPECT_EQ(lid_of("P"), "L3");

    // Already in place both ways: the write tracker records nothing; the topology still hears of
    // the write.
    const auto generation = topology->generation();
    const auto tracked = cache.write_tracker().state().next_sequence;
    add("L3", "P", 100);
    EXPECT_EQ(topology->generation(), generation + 1);
    EXPECT_EQ(cache.write_tracker().state().next_sequence, tracked);

    // Known both ways is not yet a settled mapping: the migrated index must hold it too.
    EXPECT_FALSE(rt.block_on(cache.get_entry("P", "L3")));
    rt.block_on(cache.persist_entry("P", "L"));
    EXPECT_FALSE(rt.block_on(cache.get_entry("P", "L3")));
    rt.block_on(cache.persist_entry("P", "L3"));
    EXPECT_TRUE(rt.block_on(cache.get_entry("P", "L3")));
    EXPECT_TRUE(rt.block_on(cache.load_from_store("P", "L3")));
    EXPECT_FALSE(rt.block_on(cache.load_from_store("P", "L")));
}

TEST(LidPnCache, TheWriteTrackerRecordsOneSequencePerChangeWithEveryKeyTouched) {
    corvana_runtime::TestRuntime rt;
    LidPnCache cache;
    ASSERT_TRUE(cache.tracks_writes());
    rt.block_on(cache.add_mapping(entry("L", "P", 100), true));
    auto state = cache.write_tracker().state();
    EXPECT_EQ(state.next_sequence, 1u);
    EXPECT_EQ(state.records.size(), 2u);  // L and P
    EXPECT_EQ(state.writes_in_progress, 0u);

    // L now moves to P2: L, P2, and the old phone number P of L's entry.
    rt.block_on(cache.add_mapping(entry("L", "P2", 100), true));
    state = cache.write_tracker().state();
    EXPECT_EQ(state.next_sequence, 2u);
    ASSERT_EQ(state.records.size(), 5u);
    for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(state.records[i].first, 2u);

    // Caches that may drop entries by themselves record nothing.
    EXPECT_FALSE(LidPnCache(100, std::nullopt).tracks_writes());
    EXPECT_FALSE(LidPnCache(std::nullopt, std::chrono::seconds(1)).tracks_writes());
}

TEST(LidPnCache, SuppressedOrUnaskedChangesLeaveTheTopologyAlone) {
    corvana_runtime::TestRuntime rt;
    auto topology = std::make_shared<DeviceTopology>();
    LidPnCache cache(std::nullopt, std::nullopt, topology);
    rt.block_on(cache.add_mapping(entry("L", "P", 1), false));
    EXPECT_EQ(topology->generation(), 0u);
    cache.suppress_topology_changes();
    EXPECT_EQ(cache.topology_suppression(), 1u);
    rt.block_on(cache.add_mapping(entry("L2", "P2", 1), true));
    EXPECT_EQ(topology->generation(), 0u);
    cache.resume_topology_changes();
    rt.block_on(cache.add_mapping(entry("L3", "P3", 1), true));
    EXPECT_EQ(topology->generation(), 1u);
}

TEST(LidPnCache, ExpiredMappingsAreSweptFromEveryIndex) {
    corvana_runtime::TestRuntime rt;
    corvana_runtime::time::install(rt.time_provider());
    LidPnCache cache(std::nullopt, std::chrono::seconds(60));
    rt.block_on(cache.add_mapping(entry("L", "P", 1), true));
    EXPECT_EQ(cache.lid_for_contact_hash(LidPnCache::contact_hash("P")), "L");
    rt.advance(std::chrono::seconds(61));
    cache.evict_expired();
    EXPECT_EQ(rt.block_on(cache.get_lid_for_phone("P")), std::nullopt);
    EXPECT_EQ(rt.block_on(cache.get_phone_for_lid("L")), std::nullopt);
    EXPECT_EQ(cache.lid_for_contact_hash(LidPnCache::contact_hash("P")), std::nullopt);
    corvana_runtime::time::install(std::make_shared<corvana_runtime::SystemTime>());
}

TEST(LidPnCache, AnExternalStoreHoldsBothMainIndexesAsRecords) {
    corvana_runtime::TestRuntime rt;
    mivo_test_service::LogCapture logs;
    auto store = std::make_shared<testing::MemoryCacheStore>();
    auto topology = std::make_shared<DeviceTopology>();
    LidPnCache cache(std::nullopt, std::nullopt, topology, store);
    EXPECT_TRUE(cache.is_external());
    EXPECT_FALSE(cache.tracks_writes());

    rt.block_on(cache.add_mapping(entry("L", "P", 100), true));
    const std::string record =
        R"({"lid":"L","phone_number":"P","created_at":100,"learning_source":"usync"})";
    EXPECT_EQ(store->text("lid_pn_by_lid", "L"), record);
    EXPECT_EQ(store->text("lid_pn_by_pn", "P"), record);
    EXPECT_EQ(rt.block_on(cache.get_lid_for_phone("P")), "L");
    EXPECT_EQ(cache.lid_for_contact_hash(LidPnCache::contact_hash("P")), "L");  // always local
    EXPECT_EQ(topology->generation(), 1u);

    // The newer-wins rule reads the store.
    rt.block_on(cache.add_mapping(entry("L2", "P", 99), true));
    EXPECT_EQ(rt.block_on(cache.get_lid_for_phone("P")), "L");
    EXPECT_EQ(rt.block_on(cache.get_phone_for_lid("L2")), "P");

    // A record the store mangled is a miss with a warning, never a crash.
    store->put_text("lid_pn_by_pn", "P",
                    R"({"lid":"L","phone_number":"P","created_at":1.0,"learning_source":"usync"})");
    EXPECT_EQ(rt.block_on(cache.get_lid_for_phone("P")), std::nullopt);
    EXPECT_EQ(logs.lines().size(), 1u);
    EXPECT_TRUE(logs.lines()[0].starts_with(
        "warning corvana::cache_store: TypedCache[lid_pn_by_pn]: deserialise failed for P: "));
}

TEST(LidPnCache, AFailingExternalStoreIsAMissEverywhere) {
    corvana_runtime::TestRuntime rt;
    mivo_test_service::LogCapture logs;
    LidPnCache cache(std::nullopt, std::nullopt, nullptr,
                     std::make_shared<testing::BrokenCacheStore>());
    rt.block_on(cache.add_mapping(entry("L", "P", 100), true));
    EXPECT_EQ(rt.block_on(cache.get_lid_for_phone("P")), std::nullopt);
    EXPECT_EQ(rt.block_on(cache.peek_lid("L")), std::nullopt);
    EXPECT_FALSE(rt.block_on(cache.get_entry("P", "L")));
    EXPECT_GE(logs.count(corvana_runtime::log::Level::Warn,
                         "TypedCache[lid_pn_by_lid]: set(L) error: store offline"),
              1u);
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
        EXPECT_EQ(runtime.block_on(client->lid_pn_cache().peek_lid(lid_user))->created_at,
                  c.created_at);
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
    EXPECT_EQ(runtime.block_on(client->counterpart_address(pn("15550001", 2))), lid("900", 2));
    EXPECT_EQ(runtime.block_on(client->counterpart_address(lid("900"))), pn("15550001"));
    EXPECT_EQ(runtime.block_on(client->counterpart_address(lid("999"))), std::nullopt);
    EXPECT_EQ(runtime.block_on(client->counterpart_address(Jid::group("900"))), std::nullopt);
    EXPECT_EQ(runtime.block_on(client->counterpart_address(Jid("15550001", JidServer::Hosted))),
              std::nullopt);

    // Not LID-addressed: a LID with a known number goes to the number, anything else as given.
    EXPECT_EQ(runtime.block_on(client->one_on_one_send_address(lid("900", 1))), pn("15550001", 1));
    EXPECT_EQ(runtime.block_on(client->one_on_one_send_address(lid("999"))), lid("999"));
    EXPECT_EQ(runtime.block_on(client->one_on_one_send_address(pn("15550001"))), pn("15550001"));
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

TEST_F(Mapping, PrecedenceBySource) {
    // L is known with phone number A; the same L is then learned with phone number B.
    struct Case {
        LearningSource source;
        bool replaces;
    };
    const Case cases[] = {
        {LearningSource::Pairing, false},
        {LearningSource::DeviceNotification, false},
        {LearningSource::Other, false},
        {LearningSource::Usync, true},
        {LearningSource::PeerPnMessage, true},
        {LearningSource::PeerLidMessage, true},
        {LearningSource::MigrationSyncLatest, true},
        {LearningSource::BlocklistActive, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string lid_user = "60" + std::to_string(n);
        const std::string a = "1555400" + std::to_string(n);
        const std::string b = "1555500" + std::to_string(n++);
        SCOPED_TRACE(std::string(corvana_core::learning_source::name(c.source)));
        learn(lid_user, a);
        const auto queries = directory->lid_requests().size();
        learn(lid_user, b, c.source);
        pump();
        auto& cache = client->lid_pn_cache();
        EXPECT_EQ(runtime.block_on(cache.get_phone_for_lid(lid_user)), c.replaces ? b : a);
        EXPECT_EQ(store().lid_mappings.contains(lid_user) &&
                      store().lid_mappings[lid_user].phone_number == b,
                  c.replaces);
        // A rejected pair asks the server about the new number.
        EXPECT_EQ(directory->lid_requests().size(), queries + (c.replaces ? 0 : 1));
        if (!c.replaces) {
            EXPECT_EQ(directory->lid_requests().back(), std::vector<Jid>{pn(b)});
        }
    }
}

TEST_F(Mapping, MessagesLearnInTheBackgroundOrOnlyInTheCache) {
    run(client->learn_mapping_from_message("900", "15550001", LearningSource::PeerPnMessage, true));
    pump();
    EXPECT_EQ(runtime.block_on(client->lid_pn_cache().get_lid_for_phone("15550001")), "900");
    EXPECT_FALSE(store().lid_mappings.contains("900"));

    run(client->learn_mapping_from_message("901", "15550002", LearningSource::PeerLidMessage,
                                           false));
    pump();
    ASSERT_TRUE(store().lid_mappings.contains("901"));
    EXPECT_EQ(store().lid_mappings["901"].learning_source, "peer_lid_message");

    store().fail_every("put_lid_mappings", StoreError{StoreError::Validation{"disk full"}});
    run(client->learn_mapping_from_message("902", "15550003", LearningSource::PeerLidMessage,
                                           false));
    pump();
    EXPECT_EQ(warnings_starting("Background LID-PN persist failed: persisting LID-PN mapping: "),
              1u);
}

TEST_F(Mapping, ABatchKeepsTheLaterPairOfALidAndMovesFirstLids) {
    stored_list("15550001", {{0, std::nullopt, false}});
    stored_list("15550002", {{0, std::nullopt, false}});
    store().tc_tokens["15550001"].entry.token = {1, 2, 3};
    store().tc_tokens["15550001"].entry.token_timestamp = 77;
    std::vector<Client::LidPnPair> pairs = {
        {"15550001", "900"}, {"15550009", "901"}, {"15550002", "901"}};
    run(client->learn_lid_pn_batch(std::move(pairs), LearningSource::Other, false));
    pump();
    auto& cache = client->lid_pn_cache();
    EXPECT_EQ(runtime.block_on(cache.get_phone_for_lid("901")), "15550002");
    EXPECT_EQ(runtime.block_on(cache.get_lid_for_phone("15550009")), std::nullopt);
    EXPECT_TRUE(store().device_lists.contains("900"));
    EXPECT_TRUE(store().device_lists.contains("901"));
    EXPECT_FALSE(store().device_lists.contains("15550001"));
    ASSERT_TRUE(store().tc_tokens.contains("900"));
    EXPECT_EQ(store().tc_tokens["900"].entry.token_timestamp, 77);
    EXPECT_FALSE(store().tc_tokens.contains("15550001"));

    // A row whose flag is not set stays where it is.
    stored_list("15550005", {{0, std::nullopt, false}});
    store().tc_tokens["15550005"].entry.token = {4};
    std::vector<corvana_core::LidPnMappingEntry> rows = {{"905", "15550005", 1, "usync", 1}};
    run(client->migrate_learned_mappings(rows, {false}));
    EXPECT_TRUE(store().device_lists.contains("15550005"));
    EXPECT_TRUE(store().tc_tokens.contains("15550005"));
}

corvana_signal::SessionRecord session_with_base(std::uint8_t base) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(base);
    const corvana_signal::PublicKey key(bytes);
    corvana_signal::SessionState state(
        3, key, key, corvana_signal::RootKey{corvana_signal::SecretBytes<32>(bytes)}, key);
    return corvana_signal::SessionRecord(std::move(state));
}

std::uint8_t base_of(const corvana_signal::SessionStructure& structure) {
    return structure.alice_base_key ? (*structure.alice_base_key)[1] : 0;
}

TEST_F(Mapping, APhoneNumberSessionWinsAndTheLidSessionIsKeptArchived) {
    auto& cache = *client->signal_cache();
    const auto pn3 = ProtocolAddress::from_jid(pn("15550001", 3));
    const auto lid3 = ProtocolAddress::from_jid(lid("900", 3));
    auto full_record = session_with_base(9);
    // A full archive: the displaced session still goes in, the oldest goes out.
    for (std::uint8_t i = 0; i < 40; ++i)
        full_record.promote_state(*session_with_base(100 + i).current_state());
    runtime.block_on(cache.store_session(pn3, session_with_base(7)));
    runtime.block_on(cache.store_session(lid3, session_with_base(8)));
    run(client->migrate_signal_state_to_lid(pn("15550001"), lid("900")));

    auto moved = runtime.block_on(cache.load_session(lid3, store()));
    ASSERT_TRUE(moved && *moved);
    ASSERT_TRUE((*moved)->current_state());
    EXPECT_EQ(base_of((*moved)->current_state()->structure()), 7);
    ASSERT_EQ((*moved)->previous_states().size(), 1u);
    corvana_signal::SessionRecord copy = **moved;
    auto archived = copy.take_previous_state(0);
    ASSERT_TRUE(archived);
    EXPECT_EQ(base_of(archived->structure()), 8);
    EXPECT_EQ(runtime.block_on(cache.load_session(pn3, store())).value(), nullptr);

    // The bound of archived states holds.
    const auto pn4 = ProtocolAddress::from_jid(pn("15550001", 4));
    const auto lid4 = ProtocolAddress::from_jid(lid("900", 4));
    runtime.block_on(cache.store_session(pn4, std::move(full_record)));
    runtime.block_on(cache.store_session(lid4, session_with_base(8)));
    run(client->migrate_signal_state_to_lid(pn("15550001"), lid("900")));
    auto bounded = runtime.block_on(cache.load_session(lid4, store()));
    ASSERT_TRUE(bounded && *bounded);
    EXPECT_EQ((*bounded)->previous_states().size(), corvana_signal::max_archived_states);
    corvana_signal::SessionRecord bounded_copy = **bounded;
    EXPECT_EQ(base_of(bounded_copy.take_previous_state(0)->structure()), 8);
}

TEST_F(Mapping, TheMoveCoversHostedAddressesAndStopsAtDevice99) {
    auto& cache = *client->signal_cache();
    const auto hosted = ProtocolAddress::from_jid(Jid("15550001", JidServer::Hosted, 0, 2));
    const auto pn100 = ProtocolAddress::from_jid(pn("15550001", 100));
    runtime.block_on(cache.store_session(hosted, session_with_base(5)));
    runtime.block_on(cache.store_session(pn100, session_with_base(6)));
    learn("900", "15550001");
    EXPECT_TRUE(store().sessions.contains(address_text(Jid("900", JidServer::HostedLid, 0, 2))));
    EXPECT_FALSE(store().sessions.contains(address_text(Jid("15550001", JidServer::Hosted, 0, 2))));
    EXPECT_TRUE(store().sessions.contains(address_text(pn("15550001", 100))));
    EXPECT_FALSE(store().sessions.contains(address_text(lid("900", 100))));
}

}  // namespace
}  // namespace corvana
