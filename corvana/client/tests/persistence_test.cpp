#include "corvana/client/persistence.hpp"

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "corvana/client.hpp"
#include "corvana/client/builder.hpp"
#include "corvana_http_client/curl_http_client.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "corvana_sqlite_storage/sqlite_store.hpp"
#include "mivo_test_service/fake_service.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "mivo_test_service/memory_backend.hpp"
#include "mivo_test_service/temp_dir.hpp"

namespace corvana {
namespace {

using namespace std::chrono_literals;
using corvana_core::Device;
using corvana_core::DeviceChange;
using corvana_runtime::Task;
using corvana_runtime::TestRuntime;
using corvana_runtime::log::Level;
using mivo_test_service::LogCapture;
using mivo_test_service::MemoryBackend;

corvana_sqlite::Key file_key() {
    std::array<std::uint8_t, corvana_sqlite::Key::size> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x5a ^ i);
    return corvana_sqlite::Key(bytes);
}

corvana_core::StoreError disk_full() {
    return corvana_core::StoreError{corvana_core::StoreError::Validation{"disk full"}};
}

// A real encrypted store file; reopening it shows what was saved.
struct Persistence : ::testing::Test {
    TestRuntime rt;
    mivo_test_service::TempDir dir;
    LogCapture logs;

    std::shared_ptr<corvana_sqlite_storage::SqliteStore> open_store() {
        auto opened = rt.block_on(corvana_sqlite_storage::SqliteStore::open(
            rt, (dir / "session.db").string(), file_key()));
        EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().to_string());
        return opened ? *opened : nullptr;
    }
    std::shared_ptr<PersistenceManager> create(std::shared_ptr<corvana_core::Backend> store) {
        auto made = rt.block_on(PersistenceManager::create(std::move(store)));
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().to_string());
        return made ? *made : nullptr;
    }
    // The record as a fresh store over the same file loads it.
    Device saved() {
        auto reopened = open_store();
        auto loaded = rt.block_on(reopened->load_device_data());
        EXPECT_TRUE(loaded && *loaded);
        return loaded && *loaded ? **loaded : Device{};
    }
};

TEST_F(Persistence, CreatesTheRowOnceAndLoadsItAfterwards) {
    auto first = create(open_store());
    ASSERT_TRUE(first);
    EXPECT_EQ(logs.count(Level::Debug, "PersistenceManager: Created device row with id=1"), 1u);
    const auto identity = first->device()->identity_key.public_key;
    first.reset();

    auto second = create(open_store());
    ASSERT_TRUE(second);
    EXPECT_EQ(logs.count(Level::Debug,
                         "PersistenceManager: No device row found. Creating new device row."),
              1u);
    EXPECT_EQ(logs.count(Level::Debug,
                         "PersistenceManager: Loaded existing device data. Initializing Device."),
              2u);
    EXPECT_EQ(second->device()->identity_key.public_key, identity);
    EXPECT_FALSE(second->is_dirty());
}

TEST_F(Persistence, AnEmptyStoreGivesAFreshDeviceAndAStoreErrorFailsCreation) {
    auto memory = std::make_shared<MemoryBackend>();
    auto fresh = create(memory);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(memory->calls("create_new_device"), 1u);

    auto failing = std::make_shared<MemoryBackend>();
    failing->fail_nth("device_exists", 1, disk_full());
    auto refused = rt.block_on(PersistenceManager::create(failing));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), disk_full());
    EXPECT_EQ(failing->calls("load_device_data"), 0u);
}

// Changes from two tasks, with flushes started from inside a change (between applying it and
// publishing it) and between changes: the file ends with every change.
TEST_F(Persistence, EveryChangeFromTwoTasksIsSavedWhateverFlushesRunBetween) {
    auto manager = create(open_store());
    ASSERT_TRUE(manager);
    constexpr int rounds = 20;
    int flushes_failed = 0;
    auto flush_now = [&]() -> Task<void> {
        auto flushed = co_await manager->flush();
        if (!flushed) ++flushes_failed;
    };
    auto names = [&]() -> Task<void> {
        for (int i = 1; i <= rounds; ++i) {
            PersistenceManager::DeviceEdit edit = [&, i](Device& device) {
                device.push_name = "name " + std::to_string(i);
                // This flush is ready to run while the change is not yet published.
                rt.spawn_detached(flush_now());
            };
            auto modified = manager->modify_device(std::move(edit));
            co_await std::move(modified);
        }
    };
    auto logins = [&]() -> Task<void> {
        for (int i = 1; i <= rounds; ++i) {
            DeviceChange change{DeviceChange::IncrementLoginCounter{}};
            auto updated = manager->update_device(std::move(change));
            co_await std::move(updated);
            rt.spawn_detached(flush_now());
        }
    };
    rt.spawn_detached(names());
    rt.spawn_detached(logins());
    rt.run_until_idle();
    rt.block_on(flush_now());

    EXPECT_EQ(flushes_failed, 0);
    EXPECT_FALSE(manager->is_dirty());
    EXPECT_EQ(manager->device()->push_name, "name 20");
    EXPECT_EQ(manager->device()->login_counter, static_cast<std::uint32_t>(rounds));
    const Device file = saved();
    EXPECT_EQ(file.push_name, "name 20");
    EXPECT_EQ(file.login_counter, static_cast<std::uint32_t>(rounds));
}

TEST_F(Persistence, ASnapshotKeepsItsValuesAndAnUnchangedChangeStillCounts) {
    auto manager = create(open_store());
    ASSERT_TRUE(manager);
    rt.block_on(manager->update_device({DeviceChange::SetPushName{"before"}}));
    ASSERT_TRUE(rt.block_on(manager->flush()));
    auto held = manager->get_device_snapshot();

    rt.block_on(manager->update_device({DeviceChange::SetPushName{"after"}}));
    EXPECT_EQ(held->push_name, "before");
    EXPECT_EQ(manager->get_device_snapshot()->push_name, "after");

    ASSERT_TRUE(rt.block_on(manager->flush()));
    rt.block_on(manager->update_device({DeviceChange::SetPushName{"after"}}));
    EXPECT_TRUE(manager->is_dirty());
}

TEST_F(Persistence, SenderKeyBookkeepingPassesThrough) {
    auto manager = create(open_store());
    ASSERT_TRUE(manager);
    using corvana_binary::Jid;
    using corvana_binary::JidServer;
    const std::string group = Jid("120363000000000001", JidServer::Group).to_string();
    const std::string one = Jid("15550001", JidServer::Pn).to_string();
    const std::string two = Jid("15550002", JidServer::Pn).to_string();
    ASSERT_TRUE(rt.block_on(manager->set_sender_key_status(group, {{one, true}, {two, false}})));
    auto devices = rt.block_on(manager->get_sender_key_devices(group));
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices->size(), 2u);
}

// A held save, and a change made while it runs: the save covers the old record, the next flush
// the new one. Two flushes at once save once.
TEST_F(Persistence, AChangeDuringASaveIsSavedByTheNextFlush) {
    auto memory = std::make_shared<MemoryBackend>();
    auto manager = std::make_shared<PersistenceManager>(Device::generate(), memory);
    rt.block_on(manager->update_device({DeviceChange::SetPushName{"one"}}));

    memory->close_gate("save_device_data");
    std::optional<corvana_core::StoreResult<void>> first, second;
    rt.spawn_detached([](auto manager, auto& out) -> Task<void> {
        out = co_await manager->flush();
    }(manager, first));
    rt.spawn_detached([](auto manager, auto& out) -> Task<void> {
        out = co_await manager->flush();
    }(manager, second));
    rt.run_until_idle();
    rt.block_on(manager->update_device({DeviceChange::SetPushName{"two"}}));
    memory->open_gate("save_device_data");
    rt.run_until_idle();

    ASSERT_TRUE(first && *first);
    ASSERT_TRUE(second && *second);
    // The second flush came after the change was made, so it saved "two".
    EXPECT_EQ(memory->calls("save_device_data"), 2u);
    EXPECT_EQ(memory->device->push_name, "two");
    EXPECT_FALSE(manager->is_dirty());
    EXPECT_TRUE(rt.block_on(manager->flush()));
    EXPECT_EQ(memory->calls("save_device_data"), 2u);
}

TEST_F(Persistence, AnAbandonedSaveIsFinishedAndReportedByTheNextFlush) {
    auto memory = std::make_shared<MemoryBackend>();
    auto manager = std::make_shared<PersistenceManager>(Device::generate(), memory);
    rt.block_on(manager->update_device({DeviceChange::SetPushName{"kept"}}));

    memory->close_gate("save_device_data");
    memory->fail_nth("save_device_data", 1, disk_full());
    auto abandoned =
        rt.spawn([](auto manager) -> Task<void> { (void)co_await manager->flush(); }(manager));
    rt.run_until_idle();
    abandoned.abort();
    rt.run_until_idle();
    memory->open_gate("save_device_data");

    auto next = rt.block_on(manager->flush());
    ASSERT_FALSE(next);  // the abandoned save's failure, no new save
    EXPECT_EQ(next.error(), disk_full());
    EXPECT_EQ(memory->calls("save_device_data"), 1u);
    EXPECT_TRUE(manager->is_dirty());
    EXPECT_TRUE(rt.block_on(manager->flush()));
    EXPECT_EQ(memory->device->push_name, "kept");
}

TEST_F(Persistence, TheSaverSavesAChangePromptlyAndEndsWithTheManager) {
    auto manager = create(open_store());
    ASSERT_TRUE(manager);
    auto saver = PersistenceManager::start_background_saver(manager, rt, 1h, nullptr);
    rt.run_until_idle();
    EXPECT_EQ(logs.count(Level::Debug, "Background saver started (interval 3600s)"), 1u);

    rt.block_on(manager->update_device({DeviceChange::SetPushName{"prompt"}}));
    rt.run_until_idle();  // no time passes: the change woke the saver
    EXPECT_FALSE(manager->is_dirty());
    EXPECT_EQ(saved().push_name, "prompt");

    manager.reset();
    rt.advance(1h);
    EXPECT_TRUE(saver.is_finished());
    EXPECT_EQ(logs.count(Level::Debug, "PersistenceManager dropped, exiting background saver."),
              1u);
}

TEST_F(Persistence, TenFailedFlushesHaltTheSaver) {
    auto memory = std::make_shared<MemoryBackend>();
    auto manager = std::make_shared<PersistenceManager>(Device::generate(), memory);
    rt.block_on(manager->update_device({DeviceChange::SetPushName{"unsaved"}}));
    memory->fail_every("save_device_data", disk_full());

    auto saver = PersistenceManager::start_background_saver(manager, rt, 1s, nullptr);
    rt.advance(30s);

    EXPECT_TRUE(saver.is_finished());
    EXPECT_TRUE(manager->saver_halted());
    // The first flush counts as the first failure.
    EXPECT_EQ(memory->calls("save_device_data"), 10u);
    EXPECT_EQ(
        logs.count(Level::Error,
                   "Background saver: initial flush failed: data validation failed: disk full"),
        1u);
    EXPECT_EQ(logs.count(Level::Error,
                         "Background saver flush failed (9/10): data validation failed: disk full"),
              1u);
    EXPECT_EQ(
        logs.count(Level::Error,
                   "Background saver: 10 consecutive flush failures, halting to prevent silent "
                   "data loss. Last error: data validation failed: disk full"),
        1u);
    EXPECT_TRUE(manager->is_dirty());

    memory->clear_failures();
    EXPECT_TRUE(rt.block_on(manager->flush()));
    EXPECT_EQ(memory->device->push_name, "unsaved");
}

TEST_F(Persistence, ASuccessResetsTheSaversFailureCount) {
    auto memory = std::make_shared<MemoryBackend>();
    auto manager = std::make_shared<PersistenceManager>(Device::generate(), memory);
    rt.block_on(manager->update_device({DeviceChange::SetPushName{"a"}}));
    for (std::size_t call = 1; call <= 9; ++call)
        memory->fail_nth("save_device_data", call, disk_full());

    auto saver = PersistenceManager::start_background_saver(manager, rt, 1s, nullptr);
    rt.advance(12s);  // nine failures, then a success
    EXPECT_FALSE(manager->is_dirty());
    memory->fail_every("save_device_data", disk_full());
    rt.block_on(manager->update_device({DeviceChange::SetPushName{"b"}}));
    rt.advance(5s);
    EXPECT_FALSE(saver.is_finished());
    EXPECT_FALSE(manager->saver_halted());
    EXPECT_EQ(logs.count(Level::Error,
                         "Background saver flush failed (9/10): data validation failed: disk full"),
              1u);
    EXPECT_EQ(logs.count(Level::Error,
                         "Background saver flush failed (1/10): data validation failed: disk full"),
              1u);
    saver.abort();
    rt.run_until_idle();
}

// A change made and the client shut down before the saver got to it: the last flush saves it.
TEST_F(Persistence, ADirtyShutdownFlushesOnceMore) {
    auto manager = create(open_store());
    ASSERT_TRUE(manager);
    auto shutdown = std::make_shared<ShutdownSignal>();
    auto saver = PersistenceManager::start_background_saver(manager, rt, 1h, shutdown);
    rt.run_until_idle();

    ASSERT_TRUE(manager->apply({DeviceChange::SetPushName{"last words"}}));
    shutdown->fire();
    rt.run_until_idle();

    EXPECT_TRUE(saver.is_finished());
    EXPECT_FALSE(manager->is_dirty());
    EXPECT_EQ(saved().push_name, "last words");
    EXPECT_EQ(logs.count(Level::Debug, "Background saver received shutdown; final flush complete."),
              1u);
}

TEST_F(Persistence, AShutdownFiredBeforeTheSaverStartedStillFlushesTwice) {
    auto memory = std::make_shared<MemoryBackend>();
    auto manager = std::make_shared<PersistenceManager>(Device::generate(), memory);
    rt.block_on(manager->update_device({DeviceChange::SetPushName{"early"}}));
    memory->fail_nth("save_device_data", 2, disk_full());
    auto shutdown = std::make_shared<ShutdownSignal>();
    shutdown->fire();

    auto saver = PersistenceManager::start_background_saver(manager, rt, 1h, shutdown);
    rt.run_until_idle();
    EXPECT_TRUE(saver.is_finished());
    // The first flush saved; the second had nothing to save.
    EXPECT_EQ(memory->calls("save_device_data"), 1u);
    EXPECT_EQ(logs.count(Level::Debug, "Background saver received shutdown; final flush complete."),
              1u);
}

// The builder's saver listens on the client's shutdown signal: a change made just before the
// client shuts down reaches the file.
TEST_F(Persistence, TheBuiltClientsSaverFlushesWhenTheClientShutsDown) {
    auto shared_rt = std::shared_ptr<TestRuntime>(&rt, [](TestRuntime*) {});
    auto service = mivo_test_service::FakeService::create(rt);
    auto manager = create(open_store());
    ASSERT_TRUE(manager);
    ClientBuilder builder;
    builder.runtime(shared_rt)
        .persistence(manager)
        .transport_factory(service->transport_factory())
        .http_client(std::make_shared<corvana_http_client::CurlHttpClient>(rt))
        .background_saver_interval(1h);
    auto built = rt.block_on(std::move(builder).build());
    ASSERT_TRUE(built);
    rt.run_until_idle();

    ASSERT_TRUE(manager->apply({DeviceChange::SetPushName{"before shutdown"}}));
    built->client->client_shutdown_signal()->fire();
    rt.run_until_idle();
    EXPECT_FALSE(manager->is_dirty());
    EXPECT_EQ(saved().push_name, "before shutdown");
    EXPECT_EQ(logs.count(Level::Debug, "Background saver received shutdown; final flush complete."),
              1u);
}

}  // namespace
}  // namespace corvana
