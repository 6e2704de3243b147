// Message secrets through the store's call frame (a permit, a job on the blocking pool, a pooled
// keyed connection, an immediate transaction of chunked upserts) against the same upserts run by
// raw SQLCipher calls in one transaction on the same file.
#include <sqlite3.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "corvana_runtime/default_runtime.hpp"
#include "corvana_sqlite/connection.hpp"
#include "corvana_sqlite_storage/sqlite_store.hpp"

namespace {

using corvana_sqlite_storage::SqliteStore;

constexpr int secret_count = 250;

class Folder {
public:
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "mivo-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const char* name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

corvana_sqlite::Key bench_key() {
    std::array<std::uint8_t, corvana_sqlite::Key::size> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 5 + 3);
    return corvana_sqlite::Key(bytes);
}

corvana_runtime::DefaultRuntime& runtime() {
    static corvana_runtime::DefaultRuntime instance(2, 4);
    return instance;
}

std::vector<corvana_core::MsgSecretEntry> entries() {
    std::vector<corvana_core::MsgSecretEntry> list;
    for (int i = 0; i < secret_count; ++i) {
        corvana_core::MessageSecret secret;
        secret.fill(static_cast<std::uint8_t>(i));
        std::string id = "m";
        id += std::to_string(i);
        list.push_back({"120363000000000001@group", "15550001111@pn", std::move(id), secret,
                        1'800'000'000 + i, 1'700'000'000 + i});
    }
    return list;
}

struct Fixture {
    Folder folder;
    std::shared_ptr<SqliteStore> store;

    Fixture() {
        auto opened = runtime().block_on(SqliteStore::open(runtime(), folder.file("session.db"), bench_key()));
        if (!opened) std::abort();
        store = *opened;
    }
};

void PutMsgSecretsThroughTheFrame(benchmark::State& state) {
    Fixture f;
    const auto list = entries();
    for (auto _ : state) {
        auto written = runtime().block_on(f.store->put_msg_secrets(list));
        if (!written || *written != secret_count) state.SkipWithError("put failed");
    }
    state.SetItemsProcessed(state.iterations() * secret_count);
}
BENCHMARK(PutMsgSecretsThroughTheFrame);

std::string upsert_text(int rows) {
    std::string sql =
        "INSERT INTO msg_secrets (chat, sender, msg_id, secret, device_id, expires_at, message_ts) VALUES ";
    for (int i = 0; i < rows; ++i) sql += i == 0 ? "(?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?)";
    sql += " ON CONFLICT (chat, sender, msg_id, device_id) DO UPDATE SET secret = excluded.secret, expires_at = CASE "
           "WHEN msg_secrets.expires_at = 0 OR excluded.expires_at = 0 THEN 0 ELSE MAX(msg_secrets.expires_at, "
           "excluded.expires_at) END, message_ts = MAX(msg_secrets.message_ts, excluded.message_ts)";
    return sql;
}

void PutMsgSecretsRaw(benchmark::State& state) {
    Fixture f;
    auto connection = corvana_sqlite::Connection::open(f.folder.file("session.db"));
    if (!connection || !connection->key(bench_key()) ||
        !connection->execute("PRAGMA synchronous = NORMAL; PRAGMA busy_timeout = 30000;"))
        std::abort();
    sqlite3* db = connection->handle();
    const auto list = entries();
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (int first = 0; first < secret_count; first += 100) {
            const int rows = std::min(100, secret_count - first);
            const std::string sql = upsert_text(rows);
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
            int index = 1;
            for (int i = first; i < first + rows; ++i) {
                const auto& e = list[static_cast<std::size_t>(i)];
                sqlite3_bind_text(stmt, index++, e.chat.data(), static_cast<int>(e.chat.size()), SQLITE_STATIC);
                sqlite3_bind_text(stmt, index++, e.sender.data(), static_cast<int>(e.sender.size()), SQLITE_STATIC);
                sqlite3_bind_text(stmt, index++, e.msg_id.data(), static_cast<int>(e.msg_id.size()), SQLITE_STATIC);
                sqlite3_bind_blob(stmt, index++, e.secret.data(), 32, SQLITE_STATIC);
                sqlite3_bind_int(stmt, index++, 1);
                sqlite3_bind_int64(stmt, index++, e.expires_at);
                sqlite3_bind_int64(stmt, index++, e.message_ts);
            }
            if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("raw put failed");
            sqlite3_finalize(stmt);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * secret_count);
}
BENCHMARK(PutMsgSecretsRaw);

}  // namespace
