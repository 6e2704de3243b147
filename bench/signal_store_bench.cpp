// Session batches through the SQLite store's frame (a permit, a job on the blocking pool, a pooled
// keyed connection, chunked statements) against the same blobs inserted and selected by raw
// SQLCipher calls in one transaction on the same file. The frame's work happens on another
// thread, so its runs are timed by the wall clock.
#include <sqlite3.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "corvana_runtime/default_runtime.hpp"
#include "corvana_sqlite/connection.hpp"
#include "corvana_sqlite_storage/sqlite_store.hpp"
#include "store_fixture.hpp"

namespace {

using store_bench::bench_key;
using store_bench::Folder;
using store_bench::runtime;

using corvana_sqlite_storage::SqliteStore;
using Sessions = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

// 2,000 sessions of about the size a session record with a few archived states has.
Sessions sessions() {
    Sessions out;
    for (int i = 0; i < 2000; ++i)
        out.emplace_back(fmt::format("{}@s.example.0", 4915100000 + i),
                         std::vector<std::uint8_t>(1200, static_cast<std::uint8_t>(i)));
    return out;
}

std::vector<std::string> first_addresses(const Sessions& all, std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(all[i].first);
    return out;
}

struct Fixture {
    Folder folder;
    std::shared_ptr<SqliteStore> store;
    Sessions all = sessions();

    Fixture() {
        auto opened = runtime().block_on(
            SqliteStore::open(runtime(), folder.file("session.db"), bench_key()));
        if (!opened) std::abort();
        store = *opened;
    }
};

// The same file, keyed and prepared the same way as the store's connections (page cache,
// synchronous mode), with the statements run directly.
struct Raw {
    Fixture f;
    corvana_sqlite::Connection db = [&] {
        auto connection = corvana_sqlite::Connection::open(f.folder.file("session.db"));
        if (!connection || !connection->key(bench_key()) ||
            !corvana_sqlite_storage::prepare_connection(
                *connection, corvana_sqlite_storage::ConnectionOptions{}, false))
            std::abort();
        return std::move(*connection);
    }();
};

void PutSessionsBatch2000ThroughTheFrame(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        auto put = runtime().block_on(f.store->put_sessions_batch(f.all));
        if (!put) state.SkipWithError("put failed");
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(PutSessionsBatch2000ThroughTheFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void PutSessionsBatch2000Raw(benchmark::State& state) {
    Raw r;
    sqlite3* db = r.db.handle();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO sessions (address, record, device_id) VALUES (?, ?, 1) ON CONFLICT (address, "
        "device_id) DO UPDATE SET record = excluded.record",
        -1, &stmt, nullptr);
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const auto& [address, record] : r.f.all) {
            sqlite3_bind_text(stmt, 1, address.data(), static_cast<int>(address.size()),
                              SQLITE_STATIC);
            sqlite3_bind_blob(stmt, 2, record.data(), static_cast<int>(record.size()),
                              SQLITE_STATIC);
            if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("raw insert failed");
            sqlite3_reset(stmt);
        }
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            state.SkipWithError("commit failed");
    }
    sqlite3_finalize(stmt);
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(PutSessionsBatch2000Raw)->Unit(benchmark::kMillisecond);

void GetSessionsBatch1800ThroughTheFrame(benchmark::State& state) {
    Fixture f;
    if (!runtime().block_on(f.store->put_sessions_batch(f.all))) std::abort();
    const auto asked = first_addresses(f.all, 1800);
    for (auto _ : state) {
        auto found = runtime().block_on(f.store->get_sessions_batch(asked));
        if (!found || found->size() != 1800) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * 1800);
}
BENCHMARK(GetSessionsBatch1800ThroughTheFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void GetSessionsBatch1800Raw(benchmark::State& state) {
    Raw r;
    if (!runtime().block_on(r.f.store->put_sessions_batch(r.f.all))) std::abort();
    const auto asked = first_addresses(r.f.all, 1800);
    sqlite3* db = r.db.handle();
    std::string sql = "SELECT address, record FROM sessions WHERE address IN (?";
    for (int i = 1; i < 900; ++i) sql += ", ?";
    sql += ") AND device_id = 1";
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    for (auto _ : state) {
        std::vector<std::pair<std::string, std::vector<std::uint8_t>>> found;
        found.reserve(1800);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (std::size_t chunk = 0; chunk < 1800; chunk += 900) {
            for (int i = 0; i < 900; ++i) {
                const auto& address = asked[chunk + static_cast<std::size_t>(i)];
                sqlite3_bind_text(stmt, i + 1, address.data(), static_cast<int>(address.size()),
                                  SQLITE_STATIC);
            }
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 1));
                found.emplace_back(
                    std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0))),
                    std::vector<std::uint8_t>(blob, blob + sqlite3_column_bytes(stmt, 1)));
            }
            sqlite3_reset(stmt);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (found.size() != 1800) state.SkipWithError("raw read failed");
        benchmark::DoNotOptimize(found);
    }
    sqlite3_finalize(stmt);
    state.SetItemsProcessed(state.iterations() * 1800);
}
BENCHMARK(GetSessionsBatch1800Raw)->Unit(benchmark::kMillisecond);

}  // namespace
