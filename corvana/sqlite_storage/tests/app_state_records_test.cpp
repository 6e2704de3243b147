// The app-state records on a real SQLCipher file: what is stored, the warnings of blobs that no
// longer decode, chunked MAC statements, whole-or-nothing writes, retries and shared files.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backend_harness.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace corvana_sqlite_storage::testing {
namespace {

using corvana_core::AppStateMutationMac;
using corvana_core::AppStateSyncKey;
using corvana_core::HashState;
using corvana_core::IndexMac;
using corvana_runtime::log::Level;
using namespace std::chrono_literals;

IndexMac index_mac(std::uint32_t i) {
    IndexMac mac{};
    for (int b = 0; b < 4; ++b)
        mac[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(i >> (24 - 8 * b));
    return mac;
}
Blob index_bytes(std::uint32_t i) {
    const auto mac = index_mac(i);
    return Blob(mac.begin(), mac.end());
}
std::string index_hex(std::uint32_t i) {
    return fmt::format("{:08x}{:056x}", i, 0);
}

std::vector<AppStateMutationMac> macs(std::uint32_t first, std::uint32_t n, std::uint8_t value) {
    std::vector<AppStateMutationMac> out;
    for (std::uint32_t i = first; i < first + n; ++i) out.push_back({index_bytes(i), {value}});
    return out;
}

HashState state_at(std::uint64_t version) {
    HashState state;
    state.version = version;
    state.hash.fill(0x42);
    return state;
}

std::vector<std::string> warnings(const mivo_test_service::LogCapture& logs) {
    std::vector<std::string> out;
    for (const auto& record : logs.records())
        if (record.level == Level::Warn && record.target == log_target) out.push_back(record.text);
    return out;
}

class AppStateRecords : public StoreTest {
  protected:
    std::shared_ptr<SqliteStore> open_logged(StoreSettings settings = {}) {
        log_.install(settings, 502);
        return open_ok(std::move(settings));
    }
    std::string query(const std::string& sql) {
        auto db = open_raw(path(), test_key());
        return scalar(db, sql);
    }
    void raw(const std::string& sql) {
        auto db = open_raw(path(), test_key());
        auto done = db.execute(sql);
        ASSERT_TRUE(done.has_value()) << done.error().message;
    }
    template <class T>
    T run(corvana_runtime::Task<T> task) {
        return runtime_.block_on(std::move(task));
    }

    StatementLog log_;
};

TEST_F(AppStateRecords, KeysAndVersionsAreStoredInTheirEncodings) {
    auto store = open_ok();
    ASSERT_TRUE(store);
    ASSERT_TRUE(run(store->set_sync_key({0x01}, AppStateSyncKey{Blob(32, 0xab), {}, 0})));
    EXPECT_EQ(query("SELECT length(key_data) FROM app_state_keys"), "34");
    ASSERT_TRUE(run(store->set_sync_key({0x01}, AppStateSyncKey{Blob(32, 0xab), {0x01}, 1})));
    EXPECT_EQ(query("SELECT count(*) || ':' || length(key_data) FROM app_state_keys"), "1:39");
    ASSERT_TRUE(run(store->set_app_state_version("regular", state_at(0))));
    EXPECT_EQ(query("SELECT length(state_data) || ':' || hex(substr(state_data, 1, 3)) FROM "
                    "app_state_versions"),
              "131:128001");
    // The unsigned version is kept as the signed number of its bits.
    ASSERT_TRUE(
        run(store->put_app_state_mutation_macs("regular", 0x8000000000000005u, macs(1, 1, 7))));
    EXPECT_EQ(query("SELECT version FROM app_state_mutation_macs"), "-9223372036854775803");
}

TEST_F(AppStateRecords, BlobsThatNoLongerDecodeAreAbsentWithAWarning) {
    auto store = open_ok();
    ASSERT_TRUE(store);
    raw("INSERT INTO app_state_keys (key_id, key_data, device_id) VALUES (x'01', x'0a10" +
        std::string(32, '1') + "', 1)");
    raw("INSERT INTO app_state_versions (name, state_data, device_id) VALUES ('regular', x'127f" +
        std::string(254, '2') + "', 1), ('regular_low', x'0801', 1)");
    mivo_test_service::LogCapture logs;
    EXPECT_EQ(run(store->get_sync_key({0x01})).value(), std::nullopt);
    EXPECT_EQ(run(store->get_app_state_version("regular")).value(), std::nullopt);
    EXPECT_EQ(run(store->get_app_state_version("regular_low")).value(), std::nullopt);
    EXPECT_EQ(warnings(logs), (std::vector<std::string>{
                                  "app_state_sync_key blob (18 bytes) failed to decode: "
                                  "app_state_sync_key.key_data: expected 32 "
                                  "bytes, got 16; treating as absent, key will be re-requested",
                                  "app_state_version blob (129 bytes) failed to decode: "
                                  "hash_state.hash: expected 128 bytes, got "
                                  "127; treating the collection as never synced so it rebuilds",
                                  "app_state_version blob (2 bytes) failed to decode: "
                                  "hash_state.hash: expected 128 bytes, got 0; "
                                  "treating the collection as never synced so it rebuilds",
                              }));
    // Nothing is repaired by a read.
    EXPECT_EQ(query("SELECT count(*) FROM app_state_keys") +
                  query("SELECT count(*) FROM app_state_versions"),
              "12");
    // The latest key passes the broken one over without a word.
    EXPECT_EQ(run(store->get_latest_sync_key_id()).value(), std::nullopt);
    EXPECT_EQ(warnings(logs).size(), 3u);
}

TEST_F(AppStateRecords, MacStatementsAreChunked) {
    auto store = open_logged();
    ASSERT_TRUE(store);
    struct Case {
        const char* name;
        std::function<bool()> call;
        const char* statement;
        std::size_t statements;
    };
    const Case cases[] = {
        {"put 250",
         [&] {
             return run(store->put_app_state_mutation_macs("regular", 1, macs(0, 250, 1)))
                 .has_value();
         },
         "INSERT INTO `app_state_mutation_macs`", 3},
        {"put 1200",
         [&] {
             return run(store->put_app_state_mutation_macs("regular", 1, macs(0, 1200, 1)))
                 .has_value();
         },
         "INSERT INTO `app_state_mutation_macs`", 12},
        {"read 1200",
         [&] {
             std::vector<IndexMac> asked;
             for (std::uint32_t i = 0; i < 1200; ++i) asked.push_back(index_mac(i));
             auto found = run(store->get_app_state_mutation_macs_batch("regular", asked));
             return found.has_value() && found->size() == 1200;
         },
         "SELECT `index_mac`, `value_mac`", 3},
        {"read 501",
         [&] {
             std::vector<IndexMac> asked;
             for (std::uint32_t i = 0; i < 501; ++i) asked.push_back(index_mac(i));
             return run(store->get_app_state_mutation_macs_batch("regular", asked)).has_value();
         },
         "SELECT `index_mac`, `value_mac`", 2},
        {"delete 1001",
         [&] {
             std::vector<Blob> removed;
             for (std::uint32_t i = 0; i < 1001; ++i) removed.push_back(index_bytes(i));
             return run(store->delete_app_state_mutation_macs("regular", removed)).has_value();
         },
         "DELETE FROM `app_state_mutation_macs`", 3},
        {"patch of 500 removed and 101 set",
         [&] {
             std::vector<Blob> removed;
             for (std::uint32_t i = 0; i < 500; ++i) removed.push_back(index_bytes(i));
             return run(store->commit_app_state_patch("regular", state_at(2), removed,
                                                      macs(0, 101, 2)))
                 .has_value();
         },
         "INSERT INTO `app_state_mutation_macs`", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        EXPECT_TRUE(c.call());
        EXPECT_EQ(log_.count(c.statement), c.statements);
        EXPECT_EQ(log_.count("BEGIN"), 1u);
    }
    EXPECT_EQ(query("SELECT count(*) FROM app_state_mutation_macs"), "300");

    // Empty lists touch nothing at all.
    log_.clear();
    EXPECT_TRUE(run(store->put_app_state_mutation_macs("regular", 1, {})));
    EXPECT_TRUE(run(store->delete_app_state_mutation_macs("regular", {})));
    EXPECT_TRUE(run(store->get_app_state_mutation_macs_batch("regular", {})).value().empty());
    EXPECT_EQ(log_.total(), 0u);
}

TEST_F(AppStateRecords, AFailingWriteLeavesTheCollectionAsItWas) {
    auto store = open_ok();
    ASSERT_TRUE(store);
    ASSERT_TRUE(run(store->commit_app_state_patch("regular", state_at(1), {}, macs(0, 10, 1))));
    const std::string before = query("SELECT hex(state_data) FROM app_state_versions");
    raw("CREATE TRIGGER refuse_mac BEFORE INSERT ON app_state_mutation_macs WHEN NEW.index_mac = "
        "x'" +
        index_hex(1210) + "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    // The third chunk of 100 fails: none of the 250 stays.
    EXPECT_FALSE(run(store->put_app_state_mutation_macs("regular", 2, macs(1000, 250, 2))));
    EXPECT_EQ(query("SELECT count(*) FROM app_state_mutation_macs"), "10");
    // A patch whose additions fail keeps the old state, the MACs it would remove and their values.
    std::vector<Blob> removed;
    for (std::uint32_t i = 0; i < 10; ++i) removed.push_back(index_bytes(i));
    EXPECT_FALSE(
        run(store->commit_app_state_patch("regular", state_at(2), removed, macs(1205, 10, 3))));
    EXPECT_EQ(query("SELECT hex(state_data) FROM app_state_versions"), before);
    EXPECT_EQ(
        query("SELECT count(*) || ':' || sum(version) || ':' || sum(hex(value_mac) = '01') FROM "
              "app_state_mutation_macs"),
        "10:10:10");
}

TEST_F(AppStateRecords, LabelledWritesRetryAndTheKeyWriteDoesNot) {
    StoreSettings settings;
    settings.options.busy_timeout_ms = 0;
    auto store = open_ok(settings);
    ASSERT_TRUE(store);
    auto blocker = open_raw(path(), test_key());
    ASSERT_TRUE(blocker.begin_immediate());
    mivo_test_service::LogCapture logs;
    const auto started = runtime_.elapsed();
    auto key = run(store->set_sync_key({1}, AppStateSyncKey{Blob(32, 1), {}, 0}));
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(runtime_.elapsed(), started);
    EXPECT_TRUE(warnings(logs).empty());

    struct Case {
        const char* label;
        std::function<StoreResult<void>()> call;
    };
    const Case cases[] = {
        {"set_app_state_version",
         [&] { return run(store->set_app_state_version("regular", state_at(1))); }},
        {"delete_app_state_version",
         [&] { return run(store->delete_app_state_version("regular")); }},
        {"put_app_state_mutation_macs",
         [&] { return run(store->put_app_state_mutation_macs("regular", 1, macs(0, 1, 1))); }},
        {"delete_app_state_mutation_macs",
         [&] {
             return run(
                 store->delete_app_state_mutation_macs("regular", std::vector<Blob>{Blob{1}}));
         }},
        {"commit_app_state_patch",
         [&] { return run(store->commit_app_state_patch("regular", state_at(1), {}, {})); }},
        {"clear_mutation_macs", [&] { return run(store->clear_mutation_macs("regular")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        mivo_test_service::LogCapture per_call;
        const auto from = runtime_.elapsed();
        EXPECT_FALSE(c.call().has_value());
        EXPECT_EQ(runtime_.elapsed() - from, 310ms);
        const auto seen = warnings(per_call);
        ASSERT_EQ(seen.size(), 4u);
        EXPECT_EQ(seen[3],
                  fmt::format("{} busy/locked, retry 5/6 in 160ms: database is locked", c.label));
    }
    ASSERT_TRUE(blocker.rollback());
}

corvana_runtime::Task<void> commit_into(std::shared_ptr<SqliteStore> store, HashState state,
                                        std::vector<AppStateMutationMac> added,
                                        std::shared_ptr<std::optional<StoreResult<void>>> out) {
    auto commit = store->commit_app_state_patch("regular", std::move(state), {}, std::move(added));
    auto done = co_await std::move(commit);
    out->emplace(std::move(done));
}

TEST_F(AppStateRecords, APatchThatWaitedOutTheLockIsStoredOnce) {
    StoreSettings settings;
    settings.options.busy_timeout_ms = 0;
    auto store = open_ok(settings);
    ASSERT_TRUE(store);
    auto blocker = open_raw(path(), test_key());
    ASSERT_TRUE(blocker.begin_immediate());
    auto result = std::make_shared<std::optional<StoreResult<void>>>();
    runtime_.spawn(commit_into(store, state_at(5), macs(0, 150, 9), result));
    runtime_.run_until_idle();
    EXPECT_FALSE(result->has_value());
    ASSERT_TRUE(blocker.rollback());
    runtime_.advance(10ms);
    runtime_.run_until_idle();
    ASSERT_TRUE(result->has_value());
    EXPECT_TRUE(result->value().has_value());
    EXPECT_EQ(run(store->get_app_state_version("regular")).value(), state_at(5));
    EXPECT_EQ(query("SELECT count(*) || ':' || min(version) || ':' || max(version) FROM "
                    "app_state_mutation_macs"),
              "150:5:5");
}

TEST_F(AppStateRecords, TwoAccountsInOneFileNeverSeeEachOther) {
    auto first = open_ok();
    StoreSettings second_settings;
    second_settings.device_id = 2;
    auto second = open_ok(second_settings);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(run(first->set_sync_key({1}, AppStateSyncKey{Blob(32, 1), {}, 0})));
    ASSERT_TRUE(run(first->commit_app_state_patch("regular", state_at(3), {}, macs(0, 3, 1))));

    EXPECT_EQ(run(second->get_sync_key({1})).value(), std::nullopt);
    EXPECT_EQ(run(second->get_latest_sync_key_id()).value(), std::nullopt);
    EXPECT_EQ(run(second->get_app_state_version("regular")).value(), std::nullopt);
    EXPECT_EQ(run(second->get_app_state_mutation_mac("regular", index_bytes(0))).value(),
              std::nullopt);
    EXPECT_TRUE(
        run(second->get_app_state_mutation_macs_batch("regular", {index_mac(0)})).value().empty());

    ASSERT_TRUE(run(second->set_sync_key({1}, AppStateSyncKey{Blob(32, 2), {}, 0})));
    ASSERT_TRUE(run(second->clear_mutation_macs("regular")));
    ASSERT_TRUE(run(second->delete_app_state_version("regular")));
    ASSERT_TRUE(run(second->delete_app_state_mutation_macs("regular", {index_bytes(1)})));
    EXPECT_EQ(run(first->get_sync_key({1})).value()->key_data, Blob(32, 1));
    EXPECT_EQ(run(second->get_sync_key({1})).value()->key_data, Blob(32, 2));
    EXPECT_EQ(run(first->get_app_state_version("regular")).value(), state_at(3));
    EXPECT_EQ(run(first->get_app_state_mutation_macs_batch(
                      "regular", {index_mac(0), index_mac(1), index_mac(2)}))
                  .value()
                  .size(),
              3u);
}

}  // namespace
}  // namespace corvana_sqlite_storage::testing
