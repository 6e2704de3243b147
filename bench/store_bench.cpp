// The protocol store's device row through the call frame (a permit, a job on the blocking pool, a
// pooled keyed connection) against the same statements run by raw SQLCipher calls on the same
// file; and opening a new file, which keys it and runs every migration.
#include <sqlite3.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "corvana_core/device/device.hpp"
#include "corvana_runtime/default_runtime.hpp"
#include "corvana_sqlite/connection.hpp"
#include "corvana_sqlite_storage/sqlite_store.hpp"
#include "store_fixture.hpp"

namespace {

using store_bench::bench_key;
using store_bench::Folder;
using store_bench::runtime;

using corvana_sqlite_storage::SqliteStore;

struct Fixture {
    Folder folder;
    std::shared_ptr<SqliteStore> store;
    corvana_core::Device device = corvana_core::Device::generate();

    Fixture() {
        auto opened = runtime().block_on(SqliteStore::open(runtime(), folder.file("session.db"), bench_key()));
        if (!opened) std::abort();
        store = *opened;
        if (!runtime().block_on(store->save_device_data(device))) std::abort();
    }
};

void DeviceRowSaveThroughTheFrame(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        auto saved = runtime().block_on(f.store->save_device_data(f.device));
        if (!saved) state.SkipWithError("save failed");
    }
}
BENCHMARK(DeviceRowSaveThroughTheFrame);

void DeviceRowLoadThroughTheFrame(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        auto loaded = runtime().block_on(f.store->load_device_data());
        if (!loaded || !*loaded) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(DeviceRowLoadThroughTheFrame);

// The same file, keyed and prepared the same way, with the statements run directly.
struct Raw {
    Fixture f;
    corvana_sqlite::Connection db = [&] {
        auto connection = corvana_sqlite::Connection::open(f.folder.file("session.db"));
        if (!connection || !connection->key(bench_key()) ||
            !connection->execute("PRAGMA synchronous = NORMAL; PRAGMA busy_timeout = 30000;"))
            std::abort();
        return std::move(*connection);
    }();
};

void DeviceRowSaveRaw(benchmark::State& state) {
    Raw r;
    sqlite3* db = r.db.handle();
    sqlite3_stmt* stmt = nullptr;
    const char* sql =
        "INSERT INTO device (id, lid, pn, registration_id, noise_key, identity_key, signed_pre_key, signed_pre_key_id, "
        "signed_pre_key_signature, adv_secret_key, account, push_name, app_version_primary, app_version_secondary, "
        "app_version_tertiary, app_version_last_fetched_ms, edge_routing_info, props_hash, next_pre_key_id, "
        "first_unupload_pre_key_id, server_has_prekeys, nct_salt, server_cert_chain, login_counter, lid_migrated, "
        "last_signed_pre_key_rotation_ms, read_receipts_disabled, server_client_expiration) VALUES (1, '', '', ?, ?, "
        "?, ?, ?, ?, ?, NULL, ?, 0, 0, 0, 0, NULL, NULL, 0, 0, 0, NULL, NULL, 0, 0, 0, 0, NULL) ON CONFLICT (id) DO "
        "UPDATE SET registration_id = excluded.registration_id, noise_key = excluded.noise_key, identity_key = "
        "excluded.identity_key, signed_pre_key = excluded.signed_pre_key, signed_pre_key_id = "
        "excluded.signed_pre_key_id, signed_pre_key_signature = excluded.signed_pre_key_signature, adv_secret_key = "
        "excluded.adv_secret_key, push_name = excluded.push_name";
    const std::array<std::uint8_t, 64> pair{};
    for (auto _ : state) {
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        sqlite3_bind_int(stmt, 1, 5);
        for (int i = 2; i <= 4; ++i) sqlite3_bind_blob(stmt, i, pair.data(), 64, SQLITE_STATIC);
        sqlite3_bind_int(stmt, 5, 1);
        sqlite3_bind_blob(stmt, 6, pair.data(), 64, SQLITE_STATIC);
        sqlite3_bind_blob(stmt, 7, pair.data(), 32, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 8, "", 0, SQLITE_STATIC);
        if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("raw save failed");
        sqlite3_finalize(stmt);
    }
}
BENCHMARK(DeviceRowSaveRaw);

void DeviceRowLoadRaw(benchmark::State& state) {
    Raw r;
    sqlite3* db = r.db.handle();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT id, lid, pn, registration_id, noise_key, identity_key, signed_pre_key, signed_pre_key_id, "
                       "signed_pre_key_signature, adv_secret_key, account, push_name, app_version_primary, "
                       "app_version_secondary, app_version_tertiary, app_version_last_fetched_ms, edge_routing_info, "
                       "props_hash, next_pre_key_id, nct_salt, server_has_prekeys, server_cert_chain, login_counter, "
                       "first_unupload_pre_key_id, lid_migrated, last_signed_pre_key_rotation_ms, "
                       "read_receipts_disabled, server_client_expiration FROM device WHERE id = ? LIMIT 1",
                       -1, &stmt, nullptr);
    for (auto _ : state) {
        sqlite3_bind_int(stmt, 1, 1);
        if (sqlite3_step(stmt) != SQLITE_ROW) state.SkipWithError("raw load failed");
        for (int c = 0; c < 28; ++c) benchmark::DoNotOptimize(sqlite3_column_blob(stmt, c));
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
}
BENCHMARK(DeviceRowLoadRaw);

void OpenAndMigrateANewFile(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Folder folder;
        state.ResumeTiming();
        auto opened = runtime().block_on(SqliteStore::open(runtime(), folder.file("session.db"), bench_key()));
        if (!opened) state.SkipWithError("open failed");
        state.PauseTiming();
        opened = {};
        state.ResumeTiming();
    }
}
BENCHMARK(OpenAndMigrateANewFile)->Unit(benchmark::kMillisecond);

}  // namespace
