// What only the SQLite store shows of the record groups: chunked statements, whole-batch
// atomicity on the real file, retries under a held write lock, accounts sharing one file, the
// durability barrier and the stored column forms.

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_runtime/notify.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "record_backends.hpp"

namespace corvana_sqlite_storage {
namespace {

using corvana_core::DeviceListRecord;
using corvana_core::LidPnMappingEntry;
using corvana_core::MsgSecretEntry;
using corvana_core::PendingInboundMessage;
using corvana_core::TcTokenEntry;
using corvana_runtime::log::Level;
using testing::FixedTime;
using testing::FailingBarrier;
using testing::HeldBarrier;
using testing::open_raw;
using testing::scalar;
using testing::StoreTest;
using testing::test_key;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The statements the store's connections run, as their texts.
class StatementLog {
public:
    void add(std::string text) {
        std::lock_guard lock(mutex_);
        texts_.push_back(std::move(text));
    }
    std::size_t count(std::string_view prefix) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& text : texts_) n += text.starts_with(prefix) ? 1 : 0;
        return n;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        texts_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

int trace(unsigned, void* context, void*, void* sql) {
    static_cast<StatementLog*>(context)->add(static_cast<const char*>(sql));
    return 0;
}

const corvana_sqlite::SqlError* engine_error(const StoreError& error) {
    const auto* database = std::get_if<StoreError::Database>(&error.kind);
    return database ? database->error.get<corvana_sqlite::SqlError>() : nullptr;
}

class RecordStoreTest : public StoreTest {
protected:
    std::shared_ptr<SqliteStore> open_account(StoreSettings settings = {}) {
        auto store = open_ok(std::move(settings));
        if (store) {
            EXPECT_TRUE(runtime_.block_on(store->create_new_device()).has_value());
        }
        return store;
    }
    StoreSettings traced() {
        StoreSettings settings;
        auto log = log_;
        settings.options.connection_init = std::make_shared<const ConnectionInit>(
            [log](corvana_sqlite::Connection& db) -> std::expected<void, corvana_sqlite::SqlError> {
                sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, trace, log.get());
                return {};
            });
        return settings;
    }
    void exec(const std::string& sql) {
        auto db = open_raw(path(), test_key());
        auto done = db.execute(sql);
        ASSERT_TRUE(done.has_value()) << done.error().message;
    }
    std::string raw(const std::string& sql) {
        auto db = open_raw(path(), test_key());
        return scalar(db, sql);
    }
    template <class T>
    T ok(corvana_runtime::Task<std::expected<T, StoreError>> task) {
        auto result = runtime_.block_on(std::move(task));
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().debug_string());
        if constexpr (!std::is_void_v<T>) {
            if (!result) return T{};
            return std::move(*result);
        }
    }

    std::shared_ptr<StatementLog> log_ = std::make_shared<StatementLog>();
};

TEST_F(RecordStoreTest, ListsGoToTheDatabaseInChunksOfTheirTablesSize) {
    auto store = open_account(traced());
    ASSERT_TRUE(store);
    auto names = [](std::size_t n, const char* prefix) {
        std::vector<std::string> list;
        for (std::size_t i = 0; i < n; ++i) list.push_back(prefix + std::to_string(i));
        return list;
    };
    struct Case {
        std::size_t size;
        std::size_t statements;
    };
    for (const Case c : {Case{900, 1}, Case{901, 2}, Case{1800, 2}}) {
        SCOPED_TRACE(c.size);
        log_->clear();
        ok(store->get_device_lists_batch(names(c.size, "u")));
        EXPECT_EQ(log_->count("SELECT `device_registry`.`user_id`"), c.statements);
    }
    for (const Case c : {Case{500, 1}, Case{1001, 3}}) {
        SCOPED_TRACE(c.size);
        log_->clear();
        EXPECT_EQ(ok(store->get_tc_tokens_batch(names(c.size, "j"))).size(), c.size);
        EXPECT_EQ(log_->count("SELECT `jid`, `token`"), c.statements);
    }
    for (const Case c : {Case{190, 1}, Case{191, 2}}) {
        SCOPED_TRACE(c.size);
        std::vector<corvana_core::SenderKeyDeviceStatus> entries;
        for (const auto& d : names(c.size, "d")) entries.emplace_back(d, true);
        log_->clear();
        ok(store->set_sender_key_status("g", entries));
        EXPECT_EQ(log_->count("INSERT INTO `sender_key_devices`"), c.statements);
        EXPECT_EQ(ok(store->get_sender_key_devices("g")).size(), c.size);
        log_->clear();
        ok(store->delete_sender_key_device_rows(names(c.size, "d")));
        EXPECT_EQ(log_->count("DELETE FROM `sender_key_devices` WHERE `device_jid` IN"), c.statements);
        EXPECT_TRUE(ok(store->get_sender_key_devices("g")).empty());
    }
    for (const Case c : {Case{100, 1}, Case{250, 3}}) {
        SCOPED_TRACE(c.size);
        std::vector<MsgSecretEntry> entries;
        for (const auto& id : names(c.size, "m")) entries.push_back({"c", "s", id, {}, 0, 0});
        log_->clear();
        EXPECT_EQ(ok(store->put_msg_secrets(entries)), c.size);
        EXPECT_EQ(log_->count("INSERT INTO `msg_secrets`"), c.statements);
        EXPECT_EQ(log_->count("BEGIN IMMEDIATE"), 1u);
    }
}

TEST_F(RecordStoreTest, AFailingEntryLeavesNoneOfItsBatchStored) {
    auto store = open_account();
    ASSERT_TRUE(store);
    // A test-only trigger refuses one chosen row.
    auto refuse = [&](const std::string& table, const std::string& when) {
        exec("CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON " + table + " WHEN " + when +
             " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    };
    refuse("pending_inbound_messages", "NEW.id = 'third'");
    auto pending = runtime_.block_on(store->store_pending_inbound_batch(
        {PendingInboundMessage{"c", "s", "first", {1}}, {"c", "s", "second", {2}}, {"c", "s", "third", {3}}}));
    ASSERT_FALSE(pending.has_value());
    ASSERT_NE(engine_error(pending.error()), nullptr);
    EXPECT_EQ(engine_error(pending.error())->message, "refused");
    EXPECT_EQ(raw("SELECT COUNT(*) FROM pending_inbound_messages"), "0");

    refuse("lid_pn_mapping", "NEW.lid = 'third'");
    EXPECT_FALSE(runtime_.block_on(store->put_lid_mappings({LidPnMappingEntry{"first", "p", 1, "usync", 1},
                                                             {"second", "p", 1, "usync", 1},
                                                             {"third", "p", 1, "usync", 1}}))
                     .has_value());
    EXPECT_EQ(raw("SELECT COUNT(*) FROM lid_pn_mapping"), "0");

    refuse("device_registry", "NEW.user_id = 'third'");
    EXPECT_FALSE(runtime_.block_on(store->update_device_lists({DeviceListRecord{"first", {}, 1, {}, {}},
                                                                {"second", {}, 1, {}, {}},
                                                                {"third", {}, 1, {}, {}}}))
                     .has_value());
    EXPECT_EQ(raw("SELECT COUNT(*) FROM device_registry"), "0");

    // The 191st device sits in the second chunk.
    refuse("sender_key_devices", "NEW.device_jid = 'd190'");
    std::vector<corvana_core::SenderKeyDeviceStatus> devices;
    for (int i = 0; i < 191; ++i) devices.emplace_back("d" + std::to_string(i), true);
    EXPECT_FALSE(runtime_.block_on(store->set_sender_key_status("g", devices)).has_value());
    EXPECT_EQ(raw("SELECT COUNT(*) FROM sender_key_devices"), "0");

    refuse("msg_secrets", "NEW.msg_id = 'm150'");
    std::vector<MsgSecretEntry> secrets;
    for (int i = 0; i < 250; ++i) secrets.push_back({"c", "s", "m" + std::to_string(i), {}, 0, 0});
    EXPECT_FALSE(runtime_.block_on(store->put_msg_secrets(secrets)).has_value());
    EXPECT_EQ(raw("SELECT COUNT(*) FROM msg_secrets"), "0");

    // Deletes roll back the same way.
    ok(store->store_pending_inbound_batch({PendingInboundMessage{"c", "s", "a", {1}}, {"c", "s", "b", {2}}}));
    exec("CREATE TRIGGER keep_b BEFORE DELETE ON pending_inbound_messages WHEN OLD.id = 'b' BEGIN "
         "SELECT RAISE(ABORT, 'kept'); END;");
    EXPECT_FALSE(runtime_.block_on(store->delete_pending_inbound_batch({{"c", "s", "a"}, {"c", "s", "b"}})).has_value());
    EXPECT_EQ(raw("SELECT COUNT(*) FROM pending_inbound_messages"), "2");
    ok(store->set_sender_key_status("g", {{"x0", true}}));
    std::vector<std::string> jids;
    for (int i = 0; i < 191; ++i) jids.push_back("x" + std::to_string(i));
    jids[190] = "y";
    ok(store->set_sender_key_status("g2", {{"y", false}}));
    exec("CREATE TRIGGER keep_y BEFORE DELETE ON sender_key_devices WHEN OLD.device_jid = 'y' BEGIN "
         "SELECT RAISE(ABORT, 'kept'); END;");
    EXPECT_FALSE(runtime_.block_on(store->delete_sender_key_device_rows(jids)).has_value());
    EXPECT_EQ(raw("SELECT COUNT(*) FROM sender_key_devices"), "2");
}

TEST_F(RecordStoreTest, LabelledWritesRetryUnderAHeldWriteLockAndUnlabelledOnesFailAtOnce) {
    StoreSettings settings;
    settings.options.busy_timeout_ms = 0;
    auto store = open_account(settings);
    ASSERT_TRUE(store);
    auto blocker = open_raw(path(), test_key());
    ASSERT_TRUE(blocker.begin_immediate());
    mivo_test_service::LogCapture logs;

    auto group = runtime_.block_on(store->put_group_metadata("g", {1}));
    ASSERT_FALSE(group.has_value());
    ASSERT_NE(engine_error(group.error()), nullptr);
    EXPECT_TRUE(engine_error(group.error())->is_busy_or_locked());
    EXPECT_FALSE(runtime_.block_on(store->save_base_key("a", "m", {1})).has_value());
    EXPECT_FALSE(runtime_.block_on(store->update_tc_token_sender_timestamp("j", 1)).has_value());

    const auto started = runtime_.elapsed();
    auto secret = runtime_.block_on(store->put_msg_secrets({MsgSecretEntry{"c", "s", "m", {}, 0, 0}}));
    ASSERT_FALSE(secret.has_value());
    EXPECT_EQ(runtime_.elapsed() - started, 310ms);  // 10 + 20 + 40 + 80 + 160 in virtual time
    EXPECT_EQ(logs.count(Level::Warn, "put_msg_secrets busy/locked, retry 5/6 in 160ms: database is locked"), 1u);

    // Let go during the back-off: the retried write goes through.
    auto result = std::make_shared<std::optional<StoreResult<void>>>();
    auto spawned = [](std::shared_ptr<SqliteStore> s,
                      std::shared_ptr<std::optional<StoreResult<void>>> out) -> corvana_runtime::Task<void> {
        auto task = s->store_sent_message(std::string("c"), std::string("m"), Bytes{7});
        auto stored = co_await std::move(task);
        out->emplace(std::move(stored));
    };
    runtime_.spawn(spawned(store, result));
    runtime_.run_until_idle();
    EXPECT_FALSE(result->has_value());
    ASSERT_TRUE(blocker.rollback());
    runtime_.advance(10ms);
    ASSERT_TRUE(result->has_value());
    EXPECT_TRUE(result->value().has_value());
    EXPECT_EQ(ok(store->get_sent_message("c", "m")), std::optional<Bytes>(Bytes{7}));
}

TEST_F(RecordStoreTest, TwoAccountsInOneFileNeverSeeEachOthersRows) {
    auto one = open_account();
    StoreSettings second;
    second.device_id = 2;
    auto two = open_account(second);
    ASSERT_TRUE(one && two);
    for (auto* store : {one.get(), two.get()}) {
        const Bytes mark{static_cast<std::uint8_t>(store->device_id())};
        ok(store->set_sender_key_status("g", {{"d", true}}));
        ok(store->put_lid_mapping({"lid", "pn", 1, "usync", store->device_id()}));
        ok(store->save_base_key("a", "m", mark));
        ok(store->update_device_list(DeviceListRecord{"u", {}, store->device_id(), {}, {}}));
        ok(store->put_group_metadata("g", mark));
        ok(store->put_tc_token("j", TcTokenEntry{mark, 1, std::nullopt}));
        ok(store->store_sent_message("c", "m", mark));
        ok(store->store_pending_inbound("c", "s", "m", mark));
        ok(store->put_msg_secrets({MsgSecretEntry{"c", "s", "m", {}, 5, store->device_id()}}));
    }
    EXPECT_EQ(ok(one->get_lid_mapping("lid"))->updated_at, 1);
    EXPECT_EQ(ok(two->get_pn_mapping("pn"))->updated_at, 2);
    EXPECT_EQ(ok(one->get_device_list("u"))->timestamp, 1);
    EXPECT_EQ(ok(two->get_group_metadata("g")), std::optional<Bytes>(Bytes{2}));
    EXPECT_TRUE(ok(two->has_same_base_key("a", "m", {2})));
    EXPECT_FALSE(ok(two->has_same_base_key("a", "m", {1})));
    EXPECT_EQ(ok(one->get_tc_tokens_batch({"j"}))[0]->token, Bytes{1});
    EXPECT_EQ(ok(two->get_msg_secret_row("c", "s", "m"))->message_ts, 2);

    // Deletes, sweeps and takes of account one leave account two whole.
    ok(one->clear_all_sender_key_devices());
    EXPECT_EQ(ok(one->delete_expired_base_keys(std::numeric_limits<std::int32_t>::max())), 1u);
    ok(one->delete_device_list("u"));
    ok(one->delete_group_metadata("g"));
    EXPECT_EQ(ok(one->delete_expired_tc_tokens(100, 100)), 1u);
    EXPECT_EQ(ok(one->take_sent_message("c", "m")), std::optional<Bytes>(Bytes{1}));
    EXPECT_EQ(ok(one->delete_expired_pending_inbound(std::numeric_limits<std::int64_t>::max())), 1u);
    EXPECT_EQ(ok(one->delete_expired_msg_secrets(100)), 1u);
    EXPECT_EQ(ok(two->get_sender_key_devices("g")).size(), 1u);
    EXPECT_TRUE(ok(two->has_same_base_key("a", "m", {2})));
    EXPECT_TRUE(ok(two->get_device_list("u")).has_value());
    EXPECT_TRUE(ok(two->get_group_metadata("g")).has_value());
    EXPECT_EQ(ok(two->get_all_tc_token_jids()), std::vector<std::string>{"j"});
    EXPECT_EQ(ok(two->get_sent_message("c", "m")), std::optional<Bytes>(Bytes{2}));
    EXPECT_TRUE(ok(two->get_pending_inbound("c", "s", "m")).has_value());
    EXPECT_TRUE(ok(two->get_msg_secret("c", "s", "m")).has_value());
    EXPECT_EQ(ok(two->get_all_lid_mappings()).size(), 1u);

    // Deleting an account's device row takes its mappings, and only its own.
    exec("PRAGMA foreign_keys = ON; DELETE FROM device WHERE id = 1;");
    EXPECT_EQ(raw("SELECT COUNT(*) FROM lid_pn_mapping"), "1");
    EXPECT_EQ(raw("SELECT COUNT(*) FROM sender_key_devices WHERE device_id = 2"), "1");
}

TEST_F(RecordStoreTest, ATakeRacingItselfGetsThePayloadOnce) {
    StoreSettings settings;
    settings.pool_size = 2;
    auto store = open_account(settings);
    ASSERT_TRUE(store);
    ok(store->store_sent_message("c", "m", {5}));
    auto taken = std::make_shared<std::vector<StoreResult<std::optional<Bytes>>>>();
    auto take = [](std::shared_ptr<SqliteStore> s,
                   std::shared_ptr<std::vector<StoreResult<std::optional<Bytes>>>> out) -> corvana_runtime::Task<void> {
        auto task = s->take_sent_message(std::string("c"), std::string("m"));
        auto payload = co_await std::move(task);
        out->push_back(std::move(payload));
    };
    runtime_.spawn(take(store, taken));
    runtime_.spawn(take(store, taken));
    for (int round = 0; round < 100 && taken->size() < 2; ++round) runtime_.run_until_idle();
    ASSERT_EQ(taken->size(), 2u);
    int payloads = 0;
    for (const auto& result : *taken) {
        ASSERT_TRUE(result.has_value()) << result.error().debug_string();
        payloads += result->has_value() ? 1 : 0;
    }
    EXPECT_EQ(payloads, 1);
}

TEST_F(RecordStoreTest, AFailingBarrierStillHandsBackTheTakenPayload) {
    StoreSettings settings;
    settings.commit_barrier = std::make_shared<FailingBarrier>();
    auto store = open_ok(settings);
    ASSERT_TRUE(store);
    exec("INSERT INTO sent_messages (chat_jid, message_id, payload, device_id) VALUES ('c', 'm', x'0102', 1)");
    auto taken = runtime_.block_on(store->take_sent_message("c", "m"));
    ASSERT_FALSE(taken.has_value());
    const auto* database = std::get_if<StoreError::Database>(&taken.error().kind);
    ASSERT_NE(database, nullptr);
    const auto* barrier = database->error.get<CommitBarrierError>();
    ASSERT_NE(barrier, nullptr);
    EXPECT_TRUE(barrier->committed);
    EXPECT_EQ(barrier->bytes, std::optional<Bytes>(Bytes{1, 2}));
    EXPECT_EQ(raw("SELECT COUNT(*) FROM sent_messages"), "0");
    // Reads run in a read transaction here, so they too report the barrier.
    auto same = runtime_.block_on(store->has_same_base_key("a", "m", {1}));
    ASSERT_FALSE(same.has_value());
    EXPECT_NE(std::get<StoreError::Database>(same.error().kind).error.get<CommitBarrierError>(), nullptr);
}

TEST_F(RecordStoreTest, EmptyBatchesTakeNoPermitAndNoConnection) {
    StoreSettings settings;
    auto barrier = std::make_shared<HeldBarrier>();
    settings.commit_barrier = barrier;
    settings.read_pool_size = 0;
    settings.connection_wait = 50ms;
    auto store = open_ok(settings);
    ASSERT_TRUE(store);
    // A write holds the only main permit in its barrier; the test holds the only connection.
    auto result = std::make_shared<std::optional<StoreResult<void>>>();
    auto write = [](std::shared_ptr<SqliteStore> s,
                    std::shared_ptr<std::optional<StoreResult<void>>> out) -> corvana_runtime::Task<void> {
        auto task = s->put_group_metadata(std::string("g"), Bytes{1});
        auto stored = co_await std::move(task);
        out->emplace(std::move(stored));
    };
    runtime_.spawn(write(store, result));
    runtime_.run_until_idle();
    ASSERT_FALSE(result->has_value());
    auto held = store->pool()->get();
    ASSERT_TRUE(held.has_value());

    EXPECT_TRUE(runtime_.block_on(store->set_sender_key_status("g", {})).has_value());
    EXPECT_TRUE(runtime_.block_on(store->delete_sender_key_device_rows({})).has_value());
    EXPECT_TRUE(runtime_.block_on(store->put_lid_mappings({})).has_value());
    EXPECT_TRUE(runtime_.block_on(store->update_device_lists({})).has_value());
    EXPECT_TRUE(runtime_.block_on(store->get_device_lists_batch({})).has_value());
    EXPECT_TRUE(runtime_.block_on(store->get_tc_tokens_batch({})).has_value());
    EXPECT_TRUE(runtime_.block_on(store->store_pending_inbound_batch({})).has_value());
    EXPECT_TRUE(runtime_.block_on(store->delete_pending_inbound_batch({})).has_value());
    EXPECT_EQ(runtime_.block_on(store->put_msg_secrets({})), StoreResult<std::uint64_t>(0u));
    EXPECT_TRUE(runtime_.block_on(store->get_msg_secrets_batch("c", "s", {})).has_value());

    barrier->release();
    runtime_.run_until_idle();
    ASSERT_TRUE(result->has_value());
}

TEST_F(RecordStoreTest, DeviceListColumnsKeepTheWholeTimestampAndTheDevicesAsJson) {
    auto store = open_account();
    ASSERT_TRUE(store);
    ok(store->update_device_list(DeviceListRecord{"u", {{0, std::nullopt, false}, {3, 9, true}},
                                                  (std::int64_t{1} << 40) + 5, std::nullopt, 4294967295u}));
    EXPECT_EQ(raw("SELECT timestamp FROM device_registry"), std::to_string((std::int64_t{1} << 40) + 5));
    EXPECT_EQ(raw("SELECT devices_json FROM device_registry"),
              R"([{"device_id":0,"key_index":null,"is_hosted":false},{"device_id":3,"key_index":9,"is_hosted":true}])");
    EXPECT_EQ(raw("SELECT phash IS NULL FROM device_registry"), "1");

    // Rows written in other forms read back as they are: a sign-extended 32-bit time, the array
    // form of a device, and missing optional keys.
    exec(R"(INSERT INTO device_registry (user_id, devices_json, timestamp, phash, device_id, raw_id)
            VALUES ('old', '[[1, 2, true], {"device_id": 4}]', -1294967296, 'h', 1, -1))");
    auto old = ok(store->get_device_list("old"));
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(*old, (DeviceListRecord{"old", {{1, 2, true}, {4, std::nullopt, false}}, -1294967296, "h", 4294967295u}));
}

TEST_F(RecordStoreTest, UndecodableDevicesFailTheWholeReadAndStayStored) {
    auto store = open_account();
    ASSERT_TRUE(store);
    ok(store->update_device_list(DeviceListRecord{"good", {}, 1, {}, {}}));
    for (const char* json : {R"({"device_id": 1})", R"([{"key_index": 1}])", R"([{"device_id": 1, "device_id": 2}])",
                             "not json"}) {
        SCOPED_TRACE(json);
        exec(std::string("DELETE FROM device_registry WHERE user_id = 'bad'; INSERT INTO device_registry (user_id, "
                         "devices_json, timestamp, device_id) VALUES ('bad', '") +
             json + "', 1, 1)");
        auto one = runtime_.block_on(store->get_device_list("bad"));
        ASSERT_FALSE(one.has_value());
        EXPECT_TRUE(std::holds_alternative<StoreError::Serialization>(one.error().kind));
        auto batch = runtime_.block_on(store->get_device_lists_batch({"good", "bad"}));
        ASSERT_FALSE(batch.has_value());
        EXPECT_TRUE(std::holds_alternative<StoreError::Serialization>(batch.error().kind));
        EXPECT_EQ(raw("SELECT devices_json FROM device_registry WHERE user_id = 'bad'"), json);
    }
}

TEST_F(RecordStoreTest, TimesComeFromTheTimeProviderWhereTheStoreWritesThem) {
    auto clock = std::make_shared<FixedTime>(1999);
    corvana_runtime::time::install(clock);
    auto store = open_account();
    ASSERT_TRUE(store);
    ok(store->put_group_metadata("g", {1}));
    ok(store->save_base_key("a", "m", {1}));
    ok(store->set_sender_key_status("g", {{"d", true}}));
    ok(store->update_tc_token_sender_timestamp("j", 50));
    clock->set(7'000);
    ok(store->update_device_lists({DeviceListRecord{"u", {}, 1, {}, {}}, {"v", {}, 1, {}, {}}}));
    ok(store->save_base_key("a", "m", {2}));
    ok(store->update_tc_token_sender_timestamp("j", 40));  // the time stays, the row's write time moves
    corvana_runtime::time::install(nullptr);
    EXPECT_EQ(raw("SELECT updated_at FROM group_metadata"), "1");
    EXPECT_EQ(raw("SELECT created_at FROM base_keys"), "1");
    EXPECT_EQ(raw("SELECT updated_at FROM sender_key_devices"), "1");
    EXPECT_EQ(raw("SELECT group_concat(updated_at) FROM device_registry"), "7,7");
    EXPECT_EQ(raw("SELECT sender_timestamp || ',' || updated_at FROM tc_tokens"), "50,7");
    // A stored flag other than 0 or 1 reads as held.
    exec("UPDATE sender_key_devices SET has_key = 5");
    EXPECT_EQ(ok(store->get_sender_key_devices("g")), (std::vector<corvana_core::SenderKeyDeviceStatus>{{"d", true}}));
}

}  // namespace
}  // namespace corvana_sqlite_storage
