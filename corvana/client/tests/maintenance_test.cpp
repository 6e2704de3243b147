#include "corvana/maintenance.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "client_fixture.hpp"
#include "corvana/client.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "mivo_test_service/memory_backend.hpp"

namespace corvana::keepalive {
namespace {

using corvana_core::StoreError;
using corvana_runtime::Task;
using corvana_runtime::TestRuntime;
using mivo_test_service::LogCapture;
using mivo_test_service::MemoryBackend;
using Level = corvana_runtime::log::Level;

constexpr std::int64_t now = 1'700'000'000;

StoreError failure(std::string text) { return StoreError{StoreError::Validation{std::move(text)}}; }

TEST(MaintenanceCutoff, HeldAtTheSmallestSignedValue) {
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(cutoff(now, 3600), now - 3600);
    EXPECT_EQ(cutoff(-5, 10), -15);
    EXPECT_EQ(cutoff(lowest + 10, 10), lowest);
    EXPECT_EQ(cutoff(lowest + 10, 11), lowest);
    EXPECT_EQ(cutoff(now, std::numeric_limits<std::uint64_t>::max()), lowest);
    EXPECT_EQ(cutoff(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint64_t>::max()),
              lowest);
}

struct Cleanup : ::testing::Test {
    TestRuntime rt;
    LogCapture logs;
    std::shared_ptr<MemoryBackend> backend = std::make_shared<MemoryBackend>();

    void run(CleanupPlan plan) { rt.block_on(clean_storage(*backend, plan)); }
};

TEST_F(Cleanup, EachTableIsCutAtItsOwnAge) {
    backend->sent_messages[{"chat", "old"}] = {{1}, now - 100 - 1};
    backend->sent_messages[{"chat", "kept"}] = {{1}, now - 100};
    backend->pending_inbound[{"c", "s", "old"}] = {{1}, now - 604'800 - 1};
    backend->pending_inbound[{"c", "s", "kept"}] = {{1}, now - 604'800};
    backend->base_keys[{"a", "old"}] = {{1}, now - 3'600 - 1};
    backend->base_keys[{"a", "kept"}] = {{1}, now - 3'600};
    run({.now = now, .sent_message_retention = 100, .pending_inbound = true});

    EXPECT_EQ(backend->sent_messages.size(), 1u);
    EXPECT_TRUE(backend->sent_messages.contains({"chat", "kept"}));
    EXPECT_EQ(backend->pending_inbound.size(), 1u);
    EXPECT_TRUE(backend->pending_inbound.contains({"c", "s", "kept"}));
    EXPECT_EQ(backend->base_keys.size(), 1u);
    EXPECT_TRUE(backend->base_keys.contains({"a", "kept"}));
    EXPECT_EQ(backend->calls("delete_expired_msg_secrets"), 1u);
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(Cleanup, SwitchesDecideWhichTablesAreTouched) {
    struct Case {
        const char* name;
        CleanupPlan plan;
        std::size_t sent, pending, base, secrets;
    };
    const Case cases[] = {
        {"retention 0 keeps sent messages", {.now = now, .pending_inbound = true}, 0, 1, 1, 1},
        {"the builder's run leaves pending inbound alone",
         {.now = now, .sent_message_retention = 60}, 1, 0, 1, 1},
        {"secret mode 2 keeps secrets", {.now = now, .msg_secret_mode = 2}, 0, 0, 1, 0},
        {"secret mode 3 prunes", {.now = now, .msg_secret_mode = 3}, 0, 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<MemoryBackend>();
        rt.block_on(clean_storage(*store, c.plan));
        EXPECT_EQ(store->calls("delete_expired_sent_messages"), c.sent);
        EXPECT_EQ(store->calls("delete_expired_pending_inbound"), c.pending);
        EXPECT_EQ(store->calls("delete_expired_base_keys"), c.base);
        EXPECT_EQ(store->calls("delete_expired_msg_secrets"), c.secrets);
    }
}

TEST_F(Cleanup, AFailingStepIsLoggedAndTheNextStillRuns) {
    backend->fail_every("delete_expired_sent_messages", failure("sent"));
    backend->fail_every("delete_expired_pending_inbound", failure("pending"));
    backend->fail_every("delete_expired_base_keys", failure("base"));
    backend->fail_every("delete_expired_msg_secrets", failure("secrets"));
    run({.now = now, .sent_message_retention = 1, .pending_inbound = true});

    EXPECT_EQ(logs.count(Level::Warn, "Sent message cleanup error: data validation failed: sent"), 1u);
    EXPECT_EQ(logs.count(Level::Warn, "Pending inbound cleanup error: data validation failed: pending"),
              1u);
    EXPECT_EQ(logs.count(Level::Warn, "Base key cleanup error: data validation failed: base"), 1u);
    EXPECT_EQ(logs.count(Level::Warn, "msg_secrets cleanup error: data validation failed: secrets"), 1u);
}

TEST_F(Cleanup, PrunedSecretsAreCountedOnlyWhenThereWereAny) {
    for (int i = 0; i < 3; ++i) {
        backend->msg_secrets[{"chat", "sender", std::to_string(i)}] = {{}, now - 1, 0};
    }
    backend->msg_secrets[{"chat", "sender", "forever"}] = {{}, 0, 0};  // an expiry of 0 never passes
    run({.now = now});
    EXPECT_EQ(logs.count(Level::Debug, "Pruned 3 expired msg_secrets"), 1u);
    EXPECT_EQ(backend->msg_secrets.size(), 1u);

    run({.now = now});
    EXPECT_EQ(logs.records().size(), 1u);
}

struct ClientMaintenance : ::testing::Test {
    // Records the key-maintenance calls and fails them on demand.
    struct SignalRecorder final : SignalHooks {
        int rotations = 0;
        bool fail = false;
        Task<std::expected<void, corvana_runtime::Error>> rotate_signed_prekey(Client&) override {
            ++rotations;
            if (fail) co_return std::unexpected(corvana_runtime::Error("rotation refused"));
            co_return std::expected<void, corvana_runtime::Error>{};
        }
    };
    struct InboundRecorder final : InboundHooks {
        int prunes = 0;
        bool fail = false;
        Task<std::expected<void, corvana_runtime::Error>> prune_expired_tc_tokens(Client&) override {
            ++prunes;
            if (fail) co_return std::unexpected(corvana_runtime::Error("prune refused"));
            co_return std::expected<void, corvana_runtime::Error>{};
        }
    };

    TestRuntime rt;
    LogCapture logs;
    std::shared_ptr<SignalRecorder> signal = std::make_shared<SignalRecorder>();
    std::shared_ptr<InboundRecorder> inbound = std::make_shared<InboundRecorder>();
    testing::TestClient made = testing::make_test_client(rt, [this](ClientParts& parts) {
        parts.hooks.signal = signal;
        parts.hooks.inbound = inbound;
    });
};

TEST_F(ClientMaintenance, KeyMaintenanceSkipsTheRotationOnceItsConnectionIsGone) {
    const auto generation = made.client->connection_generation();
    rt.block_on(key_maintenance(made.client, generation));
    EXPECT_EQ(signal->rotations, 1);
    EXPECT_EQ(inbound->prunes, 1);

    rt.block_on(key_maintenance(made.client, generation + 1));
    EXPECT_EQ(signal->rotations, 1);
    EXPECT_EQ(inbound->prunes, 2);
}

TEST_F(ClientMaintenance, KeyMaintenanceFailuresAreQuietWhileTheClientIsStopped) {
    signal->fail = true;
    inbound->fail = true;
    ASSERT_TRUE(made.client->background_quiet());  // never run
    rt.block_on(key_maintenance(made.client, made.client->connection_generation()));
    EXPECT_EQ(signal->rotations, 1);
    EXPECT_EQ(inbound->prunes, 1);
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(ClientMaintenance, StorageCleanupUsesTheClientsClockAndSecretMode) {
    rt.set_unix_millis(now * 1000 + 999);
    corvana_runtime::time::install(rt.time_provider());
    made.client->set_msg_secret_mode(2);
    made.backend->pending_inbound[{"c", "s", "old"}] = {{1}, now - 604'800 - 1};
    made.backend->pending_inbound[{"c", "s", "kept"}] = {{1}, now - 604'800};
    rt.block_on(storage_cleanup(made.client, 0, true));
    corvana_runtime::time::install(nullptr);

    EXPECT_EQ(made.backend->pending_inbound.size(), 1u);
    EXPECT_EQ(made.backend->calls("delete_expired_sent_messages"), 0u);
    EXPECT_EQ(made.backend->calls("delete_expired_msg_secrets"), 0u);
}

TEST_F(ClientMaintenance, CacheAndStorageMaintenance) {
    made.client->group_cache().insert("g", nullptr);
    rt.block_on(cache_maintenance(made.client));
    EXPECT_EQ(made.client->group_cache().size(), 1u);

    made.backend->fail_nth("maintenance", 1, failure("vacuum"));
    rt.block_on(storage_maintenance(made.backend));
    rt.block_on(storage_maintenance(made.backend));
    EXPECT_EQ(made.backend->calls("maintenance"), 2u);
    EXPECT_EQ(logs.count(Level::Warn, "Storage maintenance error: data validation failed: vacuum"), 1u);
}

// The client's caches on the test runtime's clock, which moves by whole nanoseconds.
struct CachePass : ::testing::Test {
    CachePass() { corvana_runtime::time::install(rt.time_provider()); }
    ~CachePass() override { corvana_runtime::time::install(nullptr); }

    SharedDeviceList device_list(std::string user) {
        return std::make_shared<const corvana_core::SharedDeviceListRecord>(
            corvana_core::device_list_record::from_stored(
                corvana_json::DeviceListRecord{std::move(user), {{0, std::nullopt, false}}, 1, {}, {}}));
    }

    TestRuntime rt;
    LogCapture logs;
    testing::TestClient made = testing::make_test_client(rt, [](ClientParts& parts) {
        parts.cache_config.group_cache.time_to_live = std::chrono::seconds(60);
        parts.cache_config.device_registry.time_to_live = std::chrono::seconds(60);
    });
};

TEST_F(CachePass, AnEntryGoesAtExactlyItsLifetimeAndOneANanosecondYoungerStays) {
    Client& client = *made.client;
    client.group_cache().insert("old", nullptr);
    client.device_list_cache().put_device_list("old", device_list("old"));
    rt.advance(std::chrono::nanoseconds(1));
    client.group_cache().insert("young", nullptr);
    client.device_list_cache().put_device_list("young", device_list("young"));
    rt.advance(std::chrono::seconds(60) - std::chrono::nanoseconds(1));

    rt.block_on(client.run_cache_maintenance());
    // Counted without reading, which would itself drop an expired entry.
    EXPECT_EQ(client.group_cache().size(), 1u);
    EXPECT_TRUE(client.group_cache().get("young").has_value());
    EXPECT_NE(client.device_list_cache().get_device_list("young"), nullptr);
    EXPECT_EQ(client.device_list_cache().get_device_list("old"), nullptr);

    rt.advance(std::chrono::nanoseconds(1));
    rt.block_on(client.run_cache_maintenance());
    EXPECT_EQ(client.group_cache().size(), 0u);
}

TEST_F(CachePass, APassNeverMakesTheGroupCache) {
    rt.block_on(made.client->run_cache_maintenance());
    rt.block_on(made.client->run_cache_maintenance());
    EXPECT_EQ(made.client->group_cache_if_created(), nullptr);
    // The pass logs nothing.
    EXPECT_TRUE(logs.records().empty());
    made.client->group_cache();
    EXPECT_NE(made.client->group_cache_if_created(), nullptr);
    EXPECT_EQ(logs.count(Level::Debug, "Initializing Group Cache for the first time."), 1u);
}

}  // namespace
}  // namespace corvana::keepalive
