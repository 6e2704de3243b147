// The device registry's record lookups, writes and clean-ups: over the in-memory store where the
// failure paths are scripted, over a real encrypted store where the rows themselves matter.

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "../event_recorder.hpp"

#include "corvana/client.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "corvana_sqlite_storage/sqlite_store.hpp"
#include "mivo_test_service/temp_dir.hpp"
#include "registry_fixture.hpp"

namespace corvana {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_core::DeviceInfo;
using corvana_core::StoreError;
using corvana_runtime::log::Level;

std::string fp(std::string_view text) { return corvana_core::log_redact::log_fingerprint(text); }

StoreError disk_failure() { return StoreError{StoreError::Validation{"disk failure"}}; }

corvana_core::SharedDeviceListRecord record_of(std::string user, std::vector<DeviceInfo> devices,
                                               std::optional<std::uint32_t> raw_id = std::nullopt) {
    return corvana_core::device_list_record::from_stored(
        corvana_core::DeviceListRecord{std::move(user), std::move(devices), 7, {}, raw_id});
}

struct Records : testing::Registry {};

TEST_F(Records, ThePrimaryDeviceIsAlwaysKnown) {
    EXPECT_TRUE(run(client->has_device(pn("15559999"), 0)));
    EXPECT_EQ(store().calls("get_device_list"), 0u);

    stored_list("15550002", {{0, std::nullopt, false}, {3, 3, false}});
    EXPECT_TRUE(run(client->has_device(pn("15550002"), 3)));
    EXPECT_FALSE(run(client->has_device(pn("15550002"), 4)));
    EXPECT_FALSE(run(client->has_device(pn("15550404"), 1)));  // no record at all
}

TEST_F(Records, AStoreFailureOnTheLidKeyStillFindsThePhoneNumberRow) {
    learn("900", "15550001");
    stored_list("15550001", {{0, std::nullopt, false}, {2, 2, false}});
    struct Case {
        std::string_view warning;
        std::function<bool()> lookup;
    };
    const Case cases[] = {
        {"Failed to check device registry for ",
         [&] { return run(client->has_device(pn("15550001"), 2)); }},
        {"load_device_record: DB lookup failed for ",
         [&] { return run(client->device_record_for_user("15550001")).has_value(); }},
        {"get_devices_from_registry: DB lookup failed for ",
         [&] { return run(client->get_devices_from_registry(lid("900"))).has_value(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        client->device_list_cache().delete_device_list("15550001");
        store().fail_nth("get_device_list", store().calls("get_device_list") + 1, disk_failure());
        EXPECT_TRUE(c.lookup());
        EXPECT_EQ(warnings_starting(std::string(c.warning) + fp("900") + ": "), 1u);
        // The row found enters the cache under its own user, so the next read stays local.
        EXPECT_NE(client->device_list_cache().get_device_list("15550001"), nullptr);
    }
}

TEST_F(Records, DevicesComeBackAsTheRequestedAddress) {
    learn("900", "15550001");
    stored_list("900", {{0, std::nullopt, false}, {5, 5, true}});
    auto devices = run(client->get_devices_from_registry(pn("15550001")));
    ASSERT_TRUE(devices);
    EXPECT_EQ(*devices, (std::vector<Jid>{pn("15550001"), Jid("15550001", JidServer::Hosted, 0, 5)}));
}

TEST_F(Records, AnEmptyListIsPresentAloneButMissingFromTheBatch) {
    stored_list("15550003", {});
    auto devices = run(client->get_devices_from_registry(pn("15550003")));
    ASSERT_TRUE(devices);
    EXPECT_TRUE(devices->empty());
    EXPECT_TRUE(run(client->device_record_for_user("15550003")).has_value());
    EXPECT_TRUE(run(client->load_device_records_batch({"15550003"})).empty());

    store().fail_every("get_device_lists_batch", disk_failure());
    EXPECT_TRUE(run(client->load_device_records_batch({"a", "b"})).empty());
    EXPECT_EQ(warnings_starting("device registry: batched DB lookup failed for 2 keys: "), 1u);
}

TEST_F(Records, AWriteForAnUnmappedUserKeepsItsKey) {
    const auto before = client->device_topology().generation();
    auto written = run(client->update_device_list(record_of("15550005", {{0, std::nullopt, false}})));
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_TRUE(store().device_lists.contains("15550005"));
    EXPECT_EQ(store().calls("delete_device_list"), 0u);
    EXPECT_GT(client->device_topology().generation(), before);
    EXPECT_NE(client->device_list_cache().get_device_list("15550005"), nullptr);
}

TEST_F(Records, StoreFailuresOfAWrite) {
    learn("900", "15550001");
    store().fail_nth("update_device_list", store().calls("update_device_list") + 1, disk_failure());
    auto refused = run(client->update_device_list(record_of("15550001", {{0, std::nullopt, false}})));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Failed to update device list in backend");
    EXPECT_NE(client->device_list_cache().get_device_list("900"), nullptr);  // the cache keeps it

    // The stale row cannot be deleted: a warning, and the write still succeeds.
    store().fail_every("delete_device_list", disk_failure());
    auto written = run(client->update_device_list(record_of("15550001", {{0, std::nullopt, false}})));
    EXPECT_TRUE(written);
    EXPECT_EQ(warnings_starting(fmt::format(
                  "Failed to delete stale device row under {} after canonical flip: ",
                  fp("15550001"))),
              1u);
}

TEST_F(Records, SessionsOfRemovedDevicesGoUnderAllFourForms) {
    auto& cache = *client->signal_cache();
    const std::array forms = {pn("4242", 3), lid("4242", 3), Jid("4242", JidServer::Hosted, 0, 3),
                              Jid("4242", JidServer::HostedLid, 0, 3)};
    for (const auto& form : forms)
        runtime.block_on(cache.store_session(corvana_signal::ProtocolAddress::from_jid(form),
                                             corvana_signal::SessionRecord{}));
    runtime.block_on(cache.store_session(corvana_signal::ProtocolAddress::from_jid(pn("4242", 4)),
                                         corvana_signal::SessionRecord{}));
    runtime.block_on(cache.flush(store()));

    run(client->clear_device_record("4242", record_of("4242", {{0, std::nullopt, false}, {3, 3, false}})));
    for (const auto& form : forms)
        EXPECT_FALSE(store().sessions.contains(testing::address_text(form))) << form.to_string();
    EXPECT_TRUE(store().sessions.contains(testing::address_text(pn("4242", 4))));
    EXPECT_EQ(logs.count(Level::Info,
                         fmt::format("Clearing device record for user {}: removing 1 non-primary "
                                     "device(s) due to raw_id change",
                                     fp("4242"))),
              1u);
}

TEST_F(Records, IdentityChangesOfCompanionsAndOfTheAccountChangeNothing) {
    auto recorder = std::make_shared<testing::EventRecorder>();
    client->event_bus()->subscribe(recorder->interest(), recorder);
    runtime.block_on(made.persistence->update_device(
        {corvana_core::DeviceChange::SetLid{lid("777")}}));
    stored_list("15550006", {{0, std::nullopt, false}, {2, 2, false}});
    stored_list("777", {{0, std::nullopt, false}, {2, 2, false}});

    run(client->handle_local_identity_change(pn("15550006", 3)));
    run(client->handle_local_identity_change(lid("777")));
    EXPECT_TRUE(store().device_lists.contains("15550006"));
    EXPECT_TRUE(store().device_lists.contains("777"));
    EXPECT_EQ(recorder->count(corvana_core::EventKind::IdentityChange), 0u);

    run(client->handle_local_identity_change(pn("15550006")));
    EXPECT_FALSE(store().device_lists.contains("15550006"));
    EXPECT_EQ(logs.count(Level::Info, fmt::format("Local identity change detected for {}: clearing "
                                                  "device record",
                                                  pn("15550006").fmt_redacted().to_string())),
              1u);
    const auto events = recorder->all<corvana_core::event::IdentityChange>();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].jid, pn("15550006"));
}

corvana_sqlite::Key records_file_key() {
    std::array<std::uint8_t, corvana_sqlite::Key::size> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x3c ^ i);
    return corvana_sqlite::Key(bytes);
}

// The client over a real encrypted store file.
struct StoredRecords : testing::Registry {
    mivo_test_service::TempDir dir;
    std::shared_ptr<corvana_sqlite_storage::SqliteStore> file;

    StoredRecords() {
        auto opened = runtime.block_on(corvana_sqlite_storage::SqliteStore::open(
            runtime, (dir / "registry.db").string(), records_file_key()));
        EXPECT_TRUE(opened.has_value());
        if (!opened) return;
        file = *opened;
        auto manager = runtime.block_on(PersistenceManager::create(file));
        EXPECT_TRUE(manager.has_value());
        if (!manager) return;
        rebuild([&](ClientParts& parts) { parts.persistence = *manager; });
    }

    std::optional<corvana_core::DeviceListRecord> row(std::string key) {
        auto read = runtime.block_on(file->get_device_list(std::move(key)));
        EXPECT_TRUE(read.has_value());
        return read ? *read : std::nullopt;
    }
};

TEST_F(StoredRecords, APhoneNumberRecordMovesToTheLidRow) {
    ASSERT_TRUE(file);
    learn("900", "15550001");
    ASSERT_TRUE(runtime.block_on(file->update_device_list(
        corvana_core::DeviceListRecord{"15550001", {{0, std::nullopt, false}}, 1, {}, {}})));

    auto written = run(client->update_device_list(
        record_of("15550001", {{0, std::nullopt, false}, {4, 4, false}}, 9)));
    ASSERT_TRUE(written) << written.error().to_string();
    auto moved = row("900");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->user, "900");
    EXPECT_EQ(moved->raw_id, 9u);
    EXPECT_EQ(moved->devices.size(), 2u);
    EXPECT_FALSE(row("15550001"));
    EXPECT_EQ(client->device_list_cache().get_device_list("15550001"), nullptr);
    EXPECT_EQ(logs.count(Level::Debug, fmt::format("Device registry: stored under LID {} (resolved "
                                                   "from {})",
                                                   fp("900"), fp("15550001"))),
              1u);

    // Read back through the registry: the phone-number address finds the LID row.
    client->device_list_cache().delete_device_list("900");
    EXPECT_TRUE(run(client->has_device(pn("15550001"), 4)));
}

}  // namespace
}  // namespace corvana
