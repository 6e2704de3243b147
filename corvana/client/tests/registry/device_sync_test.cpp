// Device lists fetched by user sync against the service's directory: registry first, ordinary
// and authoritative fetches, the refresh's stored records and clean-up, the group refresh and the
// direct-message device resolution.

#include <gtest/gtest.h>

#include "registry_fixture.hpp"

namespace corvana {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_core::DeviceInfo;
using corvana_runtime::log::Level;
using testing::address_text;
using KeyList = mivo_test_service::DeviceDirectory::KeyList;

std::string fp(std::string_view text) {
    return corvana_core::log_redact::log_fingerprint(text);
}

struct Sync : testing::Registry {
    Sync() { connect(); }
    ~Sync() override { EXPECT_TRUE(directory->violations().empty()); }

    void phone_user(std::string user, std::vector<Device> devices,
                    std::vector<std::uint32_t> valid = {}, std::uint32_t raw_id = 1) {
        directory->set_user(
            std::move(user),
            {.devices = std::move(devices), .raw_id = raw_id, .valid_indexes = std::move(valid)});
    }
};

TEST_F(Sync, RegistryHitsSendNothing) {
    stored_list("15550001", {{0, std::nullopt, false}});
    stored_list("15550002", {{0, std::nullopt, false}, {4, 1, false}});
    auto devices = run(client->get_user_devices({pn("15550001", 3), pn("15550002")}));
    ASSERT_TRUE(devices);
    EXPECT_EQ(*devices, (std::vector<Jid>{pn("15550001"), pn("15550002"), pn("15550002", 4)}));
    EXPECT_TRUE(run(client->get_user_devices({}))->empty());
    EXPECT_TRUE(run(client->refresh_user_devices_authoritative({}))->empty());
    EXPECT_EQ(directory->requests(), 0u);
}

TEST_F(Sync, MissesAreFetchedOnceAndStored) {
    stored_list("15550001", {{0, std::nullopt, false}});
    phone_user("15550002", {{0}, {1, 1}}, {1});
    phone_user("15550003", {{0}, {7, 2, true}}, {2});
    auto devices = run(client->get_user_devices(
        {pn("15550001"), pn("15550003", 2), pn("15550002"), pn("15550003")}));
    ASSERT_TRUE(devices) << devices.error().to_string();
    EXPECT_EQ(*devices,
              (std::vector<Jid>{pn("15550001"), pn("15550002"), pn("15550002", 1), pn("15550003"),
                                Jid("15550003", JidServer::Hosted, 0, 7)}));
    ASSERT_EQ(directory->requests(), 1u);
    EXPECT_EQ(directory->requested_users()[0], (std::vector<Jid>{pn("15550002"), pn("15550003")}));
    EXPECT_EQ(logs.count(Level::Debug,
                         "get_user_devices: Cache miss, fetching from network for 2 unique users"),
              1u);
    ASSERT_TRUE(store().device_lists.contains("15550002"));
    EXPECT_EQ(store().device_lists["15550002"].raw_id, 1u);
    EXPECT_EQ(store().device_lists["15550002"].timestamp,
              corvana_runtime::TestRuntime::default_unix_millis / 1000);

    // Now the registry answers.
    EXPECT_EQ(run(client->get_user_devices({pn("15550002")}))->size(), 2u);
    EXPECT_EQ(directory->requests(), 1u);
}

TEST_F(Sync, AFailedQueryFailsTheWholeFetch) {
    stored_list("15550001", {{0, std::nullopt, false}});
    directory->fail_next(503);
    auto devices = run(client->get_user_devices({pn("15550001"), pn("15550002")}));
    EXPECT_FALSE(devices);
    EXPECT_TRUE(store().device_lists.size() == 1);
}

TEST_F(Sync, AuthoritativeRefreshRetriesWhenOvertaken) {
    phone_user("15550001", {{0}, {1, 1}}, {1});
    // Every answer is overtaken by a change of its user.
    directory->on_request(
        [this] { client->device_topology().record_change("15550001", "elsewhere"); });
    auto refreshed = run(client->refresh_user_devices_authoritative({pn("15550001")}));
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().to_string(),
              "device registry kept changing while an authoritative refresh was in flight");
    EXPECT_EQ(directory->requests(), 3u);
    EXPECT_TRUE(store().device_lists.empty());

    // A change of somebody else does not repeat the query.
    directory->on_request(
        [this] { client->device_topology().record_change("15559999", "elsewhere"); });
    refreshed = run(client->refresh_user_devices_authoritative({pn("15550001", 4)}));
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(*refreshed, (std::vector<Jid>{pn("15550001"), pn("15550001", 1)}));
    EXPECT_EQ(directory->requests(), 4u);

    // Overtaken once, then through.
    int calls = 0;
    directory->on_request([this, &calls] {
        if (calls++ == 0) client->device_topology().record_change("15550001", "900");
    });
    EXPECT_TRUE(run(client->refresh_user_devices_authoritative({pn("15550001")})));
    EXPECT_EQ(directory->requests(), 6u);
}

TEST_F(Sync, AuthoritativeRefreshIsAllOrNothing) {
    phone_user("15550001", {{0}, {1, 1}}, {1});
    directory->set_user("15550002",
                        {.devices = {{3, 9}}, .valid_indexes = {}, .current_index = 20});
    auto refreshed =
        run(client->refresh_user_devices_authoritative({pn("15550001"), pn("15550002")}));
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().to_string(),
              "device-list refresh left no valid devices for " + pn("15550002").to_string());
    EXPECT_TRUE(store().device_lists.empty());

    // An answer that leaves a user out fails in the reader.
    directory->set_user("15550002", {.devices = {{0}}, .omitted = true});
    refreshed = run(client->refresh_user_devices_authoritative({pn("15550001"), pn("15550002")}));
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().to_string(),
              "device-list response omitted user " + pn("15550002").to_string());
}

TEST_F(Sync, KeyIndexListsFilterCompanions) {
    stored_list("15550001", {{0, std::nullopt, false}, {1, 1, false}}, 1);
    store().sender_key_devices[{"g@g.us", pn("15550001", 1).to_string()}] = {true, 1};
    // Device 1 re-keyed to an index the account no longer lists; device 2 is listed.
    directory->set_user(
        "15550001", {.devices = {{0}, {1, 5}, {2, 2}}, .valid_indexes = {2}, .current_index = 10});
    auto devices = run(client->fetch_device_lists({pn("15550001")}, false));
    ASSERT_TRUE(devices);
    EXPECT_EQ(*devices, (std::vector<Jid>{pn("15550001"), pn("15550001", 2)}));
    const auto& record = store().device_lists["15550001"];
    ASSERT_EQ(record.devices.size(), 2u);
    EXPECT_EQ(record.devices[1], (DeviceInfo{2, 2, false}));
    // The dropped companion lost its sender-key state.
    EXPECT_TRUE(store().sender_key_devices.empty());

    // Without a list (missing, or not decodable) every answered device stays, the stored raw id
    // kept.
    for (auto list : {KeyList::Missing, KeyList::Undecodable}) {
        directory->set_user("15550004", {.devices = {{0}}, .raw_id = 9, .key_list = list});
        stored_list("15550004", {{0, std::nullopt, false}}, 4);
        client->device_list_cache().delete_device_list("15550004");
        auto kept = run(client->fetch_device_lists({pn("15550004")}, false));
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->size(), 1u);
        EXPECT_EQ(store().device_lists["15550004"].raw_id, 4u);
    }
}

TEST_F(Sync, ARawIdChangeResetsTheOldCompanions) {
    learn("900", "15550001");
    stored_list("900", {{0, std::nullopt, false}, {1, 1, false}, {2, 2, false}}, 1);
    auto& cache = *client->signal_cache();
    std::vector<Jid> forms;
    for (std::uint16_t device : {1, 2})
        for (auto form : {pn("15550001", device), lid("900", device),
                          Jid("15550001", JidServer::Hosted, 0, device),
                          Jid("900", JidServer::HostedLid, 0, device)}) {
            forms.push_back(form);
            const auto address = corvana_signal::ProtocolAddress::from_jid(form);
            runtime.block_on(cache.store_session(address, corvana_signal::SessionRecord{}));
        }
    const auto primary = corvana_signal::ProtocolAddress::from_jid(lid("900"));
    runtime.block_on(cache.store_session(primary, corvana_signal::SessionRecord{}));
    runtime.block_on(client->signal_cache()->flush(store()));
    ASSERT_TRUE(store().sessions.contains(address_text(forms[0])));

    directory->set_user(
        "15550001", {.devices = {{0}, {3, 3}}, .raw_id = 2, .valid_indexes = {3}, .lid = "900"});
    auto devices = run(client->fetch_device_lists({pn("15550001")}, false));
    ASSERT_TRUE(devices) << devices.error().to_string();
    EXPECT_EQ(*devices, (std::vector<Jid>{pn("15550001"), pn("15550001", 3)}));
    for (const auto& form : forms)
        EXPECT_FALSE(store().sessions.contains(address_text(form))) << form.to_string();
    EXPECT_TRUE(store().sessions.contains(address_text(lid("900"))));
    EXPECT_EQ(logs.count(Level::Info,
                         fmt::format("Clearing device record for user {}: removing 2 non-primary "
                                     "device(s) due to raw_id change",
                                     fp("15550001"))),
              1u);
    ASSERT_TRUE(store().device_lists.contains("900"));
    EXPECT_EQ(store().device_lists["900"].raw_id, 2u);
    EXPECT_FALSE(store().device_lists.contains("15550001"));
}

TEST_F(Sync, AResetWithoutValidDevicesInvalidatesUnderTheHeldLock) {
    stored_list("15550001", {{0, std::nullopt, false}, {1, 1, false}}, 1);
    directory->set_user(
        "15550001", {.devices = {{1, 9}}, .raw_id = 2, .valid_indexes = {}, .current_index = 20});
    auto devices = run(client->fetch_device_lists({pn("15550001")}, false));
    ASSERT_TRUE(devices);
    EXPECT_TRUE(devices->empty());
    EXPECT_FALSE(store().device_lists.contains("15550001"));
    EXPECT_EQ(client->device_list_cache().get_device_list("15550001"), nullptr);
    EXPECT_FALSE(client->device_topology().is_locked());
}

TEST_F(Sync, ACanonicalFlipDeletesThePhoneRow) {
    learn("900", "15550001");
    stored_list("15550001", {{0, std::nullopt, false}});
    phone_user("15550001", {{0}, {1, 1}}, {1});
    const auto before = client->device_topology().generation();
    auto devices = run(client->refresh_user_devices_authoritative({pn("15550001")}));
    ASSERT_TRUE(devices);
    ASSERT_TRUE(store().device_lists.contains("900"));
    EXPECT_EQ(store().device_lists["900"].user, "900");
    EXPECT_FALSE(store().device_lists.contains("15550001"));
    EXPECT_FALSE(
        client->device_topology().unchanged_since(before, DeviceTopology::keys_of({"900"})));
    EXPECT_FALSE(
        client->device_topology().unchanged_since(before, DeviceTopology::keys_of({"15550001"})));
}

TEST_F(Sync, LidPairsOfAnAnswerAreLearned) {
    directory->set_user("15550001", {.devices = {{0}}, .lid = "900"});
    ASSERT_TRUE(run(client->fetch_device_lists({pn("15550001")}, false)));
    pump();
    EXPECT_EQ(runtime.block_on(client->lid_pn_cache().get_phone_for_lid("900")), "15550001");
    ASSERT_TRUE(store().lid_mappings.contains("900"));
    EXPECT_EQ(store().lid_mappings["900"].learning_source, "usync");

    // Two LIDs for one number: the number ends with the later one; each LID keeps the number.
    DeviceSyncResult result;
    result.lid_pairs = {{"15550002", "901"}, {"15550002", "902"}};
    auto held = runtime.block_on(client->lid_pn_cache().mutation_lock());
    ASSERT_TRUE(runtime.block_on(client->learn_lid_pn_from_usync(result, held)));
    EXPECT_EQ(runtime.block_on(client->lid_pn_cache().get_lid_for_phone("15550002")), "902");
    EXPECT_EQ(runtime.block_on(client->lid_pn_cache().get_phone_for_lid("901")), "15550002");
}

corvana_core::GroupRoutingInfo group_of(std::vector<Jid> participants, bool lid_addressed,
                                        corvana_core::LidToPhoneMap map = {}) {
    return corvana_core::GroupRoutingInfo(
        std::move(participants),
        lid_addressed ? corvana_json::AddressingMode::Lid : corvana_json::AddressingMode::Pn,
        std::move(map));
}

TEST_F(Sync, GroupRefresh) {
    const Jid own = pn("15550000", 5);
    phone_user("15550000", {{0}, {5, 1}}, {1});
    phone_user("15550001", {{0}, {1, 1}}, {1});
    // Only the account itself: one user asked.
    auto mine = run(client->refresh_group_devices(group_of({}, false), own, true));
    ASSERT_TRUE(mine) << mine.error().to_string();
    EXPECT_EQ(*mine, (std::vector<Jid>{pn("15550000"), pn("15550000", 5)}));
    EXPECT_EQ(directory->requested_users().back(), (std::vector<Jid>{pn("15550000")}));

    // Not authoritative with everybody cached: no query.
    const auto asked = directory->requests();
    auto cached = run(client->refresh_group_devices(group_of({pn("15550000")}, false), own, false));
    ASSERT_TRUE(cached);
    EXPECT_EQ(directory->requests(), asked);

    // A LID group: mapped participants are asked by number, an unmapped one by its LID, and the
    // devices come back in LID form.
    directory->set_user("15550003", {.devices = {{0}}, .lid = "903"});
    auto lid_group = group_of({lid("901"), lid("903")}, true, {{"901", pn("15550001")}});
    auto devices = run(client->refresh_group_devices(lid_group, own, true));
    ASSERT_TRUE(devices) << devices.error().to_string();
    EXPECT_EQ(directory->requested_users().back(),
              (std::vector<Jid>{pn("15550000"), pn("15550001"), lid("903")}));
    EXPECT_EQ(*devices, (std::vector<Jid>{pn("15550000"), pn("15550000", 5), lid("901"),
                                          lid("901", 1), lid("903")}));

    // Overtaken three times: the error after exactly three queries; a change of somebody else
    // does not count.
    directory->on_request([this] { client->device_topology().record_change("15550001", "x"); });
    const auto before = directory->requests();
    auto overtaken =
        run(client->refresh_group_devices(group_of({pn("15550001")}, false), own, true));
    ASSERT_FALSE(overtaken);
    EXPECT_EQ(overtaken.error().to_string(),
              "device registry kept changing while a group refresh was in flight");
    EXPECT_EQ(directory->requests(), before + 3);
    directory->on_request([this] { client->device_topology().record_change("15559999", "x"); });
    EXPECT_TRUE(run(client->refresh_group_devices(group_of({pn("15550001")}, false), own, true)));
    EXPECT_EQ(directory->requests(), before + 4);
}

TEST_F(Sync, GroupRefreshKeepsAUserWhoseKeyListDoesNotDecode) {
    directory->set_user("15550002", {.devices = {{0}, {1, 1}},
                                     .valid_indexes = {1},
                                     .key_list = KeyList::Undecodable});
    auto devices = run(
        client->refresh_group_devices(group_of({pn("15550002")}, false), pn("15550002", 3), true));
    ASSERT_TRUE(devices) << devices.error().to_string();
    EXPECT_EQ(*devices, (std::vector<Jid>{pn("15550002"), pn("15550002", 1)}));
}

TEST_F(Sync, DirectMessageDevices) {
    const Jid own_pn = pn("15550000", 5);
    const std::optional<Jid> own_lid = lid("800", 5);
    stored_list("15550000",
                {{0, std::nullopt, false}, {5, 1, false}, {6, 2, false}, {99, 3, true}});
    stored_list("15550001",
                {{0, std::nullopt, false}, {2, 1, false}, {7, 4, true}, {99, 5, false}});

    // Recipient and own lists, hosted devices, device 99 and the sending device left out, sorted.
    auto both =
        run(client->resolve_dm_devices(pn("15550001"), pn("15550001"), own_pn, own_lid, false));
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->complete);
    EXPECT_EQ(both->devices, (std::vector<Jid>{pn("15550000"), pn("15550000", 6), pn("15550001"),
                                               pn("15550001", 2)}));

    // To the account itself by number: its own list once, without the sending device.
    const auto reads = store().calls("get_device_list");
    auto self =
        run(client->resolve_dm_devices(pn("15550000"), pn("15550000"), own_pn, own_lid, false));
    ASSERT_TRUE(self);
    EXPECT_TRUE(self->complete);
    EXPECT_EQ(self->devices, (std::vector<Jid>{pn("15550000"), pn("15550000", 6)}));
    EXPECT_EQ(store().calls("get_device_list"), reads);

    // Nobody knows the recipient: the bare address, incomplete.
    directory->set_user("15550009", {.devices = {{0}}, .omitted = true});
    auto unknown =
        run(client->resolve_dm_devices(pn("15550009"), pn("15550009"), own_pn, own_lid, false));
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->complete);
    EXPECT_EQ(unknown->devices,
              (std::vector<Jid>{pn("15550000"), pn("15550000", 6), pn("15550009")}));

    // A LID recipient: refused before the account knows its LID, else the own devices in LID form.
    learn("901", "15550001");
    auto refused =
        run(client->resolve_dm_devices(pn("15550001"), lid("901"), own_pn, std::nullopt, false));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Cannot send a LID-addressed DM before the device LID is known");
    auto by_lid =
        run(client->resolve_dm_devices(pn("15550001"), lid("901"), own_pn, own_lid, false));
    ASSERT_TRUE(by_lid);
    EXPECT_EQ(by_lid->devices,
              (std::vector<Jid>{lid("800"), lid("800", 6), lid("901"), lid("901", 2)}));

    // A forced refresh that fails ends the resolution.
    directory->fail_next(500);
    EXPECT_FALSE(
        run(client->resolve_dm_devices(pn("15550001"), pn("15550001"), own_pn, own_lid, true)));
}

TEST_F(Sync, SendDeviceCache) {
    const Jid own_pn = pn("15550000", 5);
    const std::optional<Jid> own_lid = lid("800", 5);
    stored_list("15550000", {{0, std::nullopt, false}, {5, 1, false}, {6, 2, false}});
    stored_list("15550001", {{0, std::nullopt, false}, {2, 1, false}});
    auto& topology = client->device_topology();
    auto send = [&](const Jid& recipient, bool force) {
        return run(client->device_list_for_send(recipient, recipient, own_pn, own_lid, force));
    };
    auto sorted = [](std::vector<Jid> devices) {
        std::ranges::sort(devices);
        return devices;
    };
    auto entry_of = [&](const Jid& recipient) {
        return client->send_device_cache().get(recipient.to_string()).value_or(nullptr);
    };

    auto first = send(pn("15550001"), false);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(sorted((*first)->devices), sorted({pn("15550000"), pn("15550000", 6), pn("15550001"),
                                                 pn("15550001", 2)}));
    ASSERT_NE(entry_of(pn("15550001")), nullptr);

    // While the generation stands the same shared list comes back without a registry read.
    client->device_list_cache().delete_device_list("15550001");
    const auto reads = store().calls("get_device_list");
    auto hit = send(pn("15550001"), false);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->get(), first->get());
    EXPECT_EQ(store().calls("get_device_list"), reads);

    // Another user's change: the entry is stored again under the new generation.
    topology.bump({"15559999"});
    auto unrelated = send(pn("15550001"), false);
    ASSERT_TRUE(unrelated);
    EXPECT_EQ(unrelated->get(), first->get());
    EXPECT_EQ(entry_of(pn("15550001"))->generation, topology.generation());

    // The recipient's change: resolved again.
    stored_list("15550001", {{0, std::nullopt, false}, {3, 1, false}});
    run(client->invalidate_device_cache("15550001"));
    stored_list("15550001", {{0, std::nullopt, false}, {3, 1, false}});
    auto changed = send(pn("15550001"), false);
    ASSERT_TRUE(changed);
    EXPECT_NE(changed->get(), first->get());
    EXPECT_EQ(sorted((*changed)->devices), sorted({pn("15550000"), pn("15550000", 6),
                                                   pn("15550001"), pn("15550001", 3)}));
    const auto cached = entry_of(pn("15550001"));
    EXPECT_EQ(cached->result.get(), changed->get());

    // Another own address does not use the entry.
    auto other_own =
        run(client->device_list_for_send(pn("15550001"), pn("15550001"), own_pn, std::nullopt,
                                         false));
    ASSERT_TRUE(other_own);
    EXPECT_NE(other_own->get(), changed->get());

    // A forced refresh neither reads nor writes the cache.
    phone_user("15550000", {{0}, {5, 1}, {6, 2}}, {1, 2});
    phone_user("15550001", {{0}, {3, 1}}, {1});
    const auto kept = entry_of(pn("15550001"));
    auto forced = send(pn("15550001"), true);
    ASSERT_TRUE(forced) << forced.error().to_string();
    EXPECT_NE(forced->get(), kept->result.get());
    EXPECT_EQ(entry_of(pn("15550001")), kept);

    // An incomplete resolution is returned but never kept.
    directory->set_user("15550009", {.devices = {{0}}, .omitted = true});
    auto unknown = send(pn("15550009"), false);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(entry_of(pn("15550009")), nullptr);
}

TEST_F(Sync, SendDeviceCacheSwitchedOff) {
    rebuild([](ClientParts& parts) { parts.cache_config.send_device_cache_enabled = false; });
    stored_list("15550000", {{0, std::nullopt, false}, {5, 1, false}});
    stored_list("15550001", {{0, std::nullopt, false}});
    for (int i = 0; i < 2; ++i) {
        auto devices = run(client->device_list_for_send(pn("15550001"), pn("15550001"),
                                                        pn("15550000", 5), std::nullopt, false));
        ASSERT_TRUE(devices) << devices.error().to_string();
        EXPECT_EQ((*devices)->devices.size(), 2u);
    }
    EXPECT_EQ(client->send_device_cache().size(), 0u);
}

TEST_F(Sync, AnswersUnderTheOtherAddressForm) {
    // Asked by LID, answered under the phone number with the pair: stored under the LID, and the
    // row the phone number had goes.
    stored_list("15550003", {{0, std::nullopt, false}});
    directory->set_user("15550003", {.devices = {{0}, {1, 1}},
                                     .valid_indexes = {1},
                                     .lid = "903",
                                     .other_form = true});
    auto by_lid = run(client->refresh_user_devices_authoritative({lid("903")}));
    ASSERT_TRUE(by_lid) << by_lid.error().to_string();
    EXPECT_EQ(*by_lid, (std::vector<Jid>{pn("15550003"), pn("15550003", 1)}));
    EXPECT_EQ(runtime.block_on(client->lid_pn_cache().get_phone_for_lid("903")), "15550003");
    ASSERT_TRUE(store().device_lists.contains("903"));
    EXPECT_EQ(store().device_lists["903"].devices.size(), 2u);
    EXPECT_FALSE(store().device_lists.contains("15550003"));
    EXPECT_EQ(client->device_list_cache().get_device_list("15550003"), nullptr);

    // Asked by number, answered under the LID: filed under the LID.
    directory->set_user("15550004", {.devices = {{0}}, .lid = "904", .other_form = true});
    auto by_phone = run(client->fetch_device_lists({pn("15550004")}, false));
    ASSERT_TRUE(by_phone) << by_phone.error().to_string();
    EXPECT_EQ(*by_phone, (std::vector<Jid>{lid("904")}));
    EXPECT_EQ(runtime.block_on(client->lid_pn_cache().get_lid_for_phone("15550004")), "904");
    EXPECT_TRUE(store().device_lists.contains("904"));
}

TEST_F(Sync, BackgroundInitReSyncsTheOwnDeviceList) {
    made.persistence->apply(corvana_core::DeviceChange{corvana_core::DeviceChange::SetPn{pn("15550000", 5)}});
    // The list already held goes with its hash, so the service can answer what changed.
    store().device_lists["15550000"] = corvana_core::DeviceListRecord{
        "15550000", {{0, std::nullopt, false}, {5, 1, false}}, 1'700'000'100, "ph1", 1};
    phone_user("15550000", {{0}, {5, 1}, {6, 2}}, {1, 2});
    run(Client::background_init_queries(client, client->connection_generation()));
    ASSERT_EQ(directory->requested_users().size(), 1u);
    EXPECT_EQ(directory->requested_users()[0], (std::vector<Jid>{pn("15550000")}));
    EXPECT_EQ(store().device_lists["15550000"].devices.size(), 3u);
    EXPECT_EQ(logs.count(Level::Info, "Re-synced own device list: 3 device(s) updated"), 1u);

    // A failure is reported as the task's failure.
    directory->fail_next(500);
    run(Client::background_init_queries(client, client->connection_generation()));
    EXPECT_EQ(warnings_starting("Failed sync own device list: "), 1u);
}

}  // namespace
}  // namespace corvana

namespace corvana {
namespace {

// The directory takes only the query the client's builder makes for a fresh fetch.
TEST(DeviceDirectory, RefusesQueriesItWouldNotTake) {
    using corvana_binary::Jid;
    using corvana_binary::JidServer;
    mivo_test_service::DeviceDirectory directory;
    directory.set_user("15550001", {.devices = {{0}}});
    const Jid user("15550001", JidServer::Pn);
    auto node_of = [](const corvana_core::DeviceListRequest& request) {
        auto query = corvana_core::usync::build_device_list_iq(request);
        corvana_core::RequestIdSource ids{"t", std::make_shared<std::atomic<std::uint64_t>>(0)};
        return std::move(*query).to_node(ids, std::string("id-1"));
    };
    auto good = directory.answer(node_of({{user}, "sid-1", {}}));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->attr_text("type"), "result");

    struct Case {
        const char* name;
        corvana_binary::Node request;
    };
    // A query naming the list the client holds is the builder's too.
    auto with_known = directory.answer(node_of({{user}, "sid-2", {{user, {"hash", 5}}}}));
    ASSERT_TRUE(with_known);
    EXPECT_EQ(with_known->attr_text("type"), "result");

    corvana_core::RequestIdSource ids{"t", std::make_shared<std::atomic<std::uint64_t>>(0)};
    corvana_core::UserInfoRequest info{{user}, "sid-4", {}};
    auto info_query =
        std::move(*corvana_core::usync::build_user_info_iq(info)).to_node(ids, std::string("id-2"));
    const Case cases[] = {
        {"another protocol", info_query},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = directory.answer(c.request);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->attr_text("type"), "error");
    }
    EXPECT_EQ(directory.violations().size(), 1u);
    EXPECT_EQ(directory.requests(), 2u);

    // The LID query is one it takes, kept apart from the device queries.
    auto lid_query = std::move(*corvana_core::usync::build_lid_iq({{user}, "sid-5"}))
                         .to_node(ids, std::string("id-3"));
    auto answered = directory.answer(lid_query);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->attr_text("type"), "result");
    EXPECT_EQ(directory.lid_requests().size(), 1u);
    EXPECT_EQ(directory.violations().size(), 1u);
}

}  // namespace
}  // namespace corvana
