// The Signal records on a real SQLCipher file: chunked statements, whole-or-nothing batches,
// retries under a held write lock, accounts sharing a file and stored values of the wrong shape.

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backend_harness.hpp"
#include "corvana_runtime/notify.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace corvana_sqlite_storage::testing {
namespace {

using corvana_core::IdentityKeyBytes;
using corvana_runtime::log::Level;
using namespace std::chrono_literals;

std::vector<std::string> addresses(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(fmt::format("{}@s.example.0", 10000 + i));
    return out;
}

std::vector<std::uint32_t> ids(std::uint32_t first, std::size_t n) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(first + static_cast<std::uint32_t>(i));
    return out;
}

const corvana_sqlite::SqlError* engine_error(const StoreError& error) {
    const auto* database = std::get_if<StoreError::Database>(&error.kind);
    return database ? database->error.get<corvana_sqlite::SqlError>() : nullptr;
}

std::vector<std::string> warnings(const mivo_test_service::LogCapture& logs) {
    std::vector<std::string> out;
    for (const auto& record : logs.records())
        if (record.level == Level::Warn && record.target == log_target) out.push_back(record.text);
    return out;
}

using Outcome = std::shared_ptr<std::optional<StoreResult<void>>>;

corvana_runtime::Task<void> put_session_into(std::shared_ptr<SqliteStore> store,
                                             std::string address, Outcome out) {
    auto write = store->put_session(std::move(address), Blob{1});
    auto done = co_await std::move(write);
    out->emplace(std::move(done));
}

corvana_runtime::Task<void> put_identity_into(std::shared_ptr<SqliteStore> store,
                                              std::string address, Outcome out) {
    auto write = store->put_identity(std::move(address), IdentityKeyBytes{});
    auto done = co_await std::move(write);
    out->emplace(std::move(done));
}

template <class T>
std::optional<StoreError> failure(const StoreResult<T>& result) {
    if (result) return std::nullopt;
    return result.error();
}

class SignalRecords : public StoreTest {
  protected:
    // A store whose statements are logged and may bind at most 902 values.
    std::shared_ptr<SqliteStore> open_logged(StoreSettings settings = {}) {
        log_.install(settings, 902);
        return open_ok(std::move(settings));
    }
    std::string count(const std::string& sql) {
        auto db = open_raw(path(), test_key());
        return scalar(db, sql);
    }
    void raw(const std::string& sql) {
        auto db = open_raw(path(), test_key());
        auto done = db.execute(sql);
        ASSERT_TRUE(done.has_value()) << done.error().message;
    }
    // Makes every statement that touches the row `where` on `table` fail.
    void refuse(const std::string& table, const char* event, const std::string& where) {
        raw(fmt::format(
            "CREATE TRIGGER refuse_{0}_{1} BEFORE {1} ON {0} WHEN {2} BEGIN SELECT RAISE(ABORT, "
            "'refused'); END;",
            table, event, where));
    }
    template <class T>
    T run(corvana_runtime::Task<T> task) {
        return runtime_.block_on(std::move(task));
    }

    StatementLog log_;
};

TEST_F(SignalRecords, IdListsAreCutIntoChunksOfNineHundred) {
    auto store = open_logged();
    ASSERT_TRUE(store);
    std::vector<std::pair<std::string, Blob>> sessions;
    for (const auto& a : addresses(1800)) sessions.emplace_back(a, Blob{1});
    ASSERT_TRUE(run(store->put_sessions_batch(sessions)));
    std::vector<std::pair<std::uint32_t, Blob>> prekeys;
    for (auto id : ids(1, 1800)) prekeys.emplace_back(id, Blob{2});
    ASSERT_TRUE(run(store->store_prekeys_batch(prekeys, false)));

    struct Case {
        const char* name;
        std::function<std::optional<StoreError>()> call;
        const char* statement;
        std::size_t statements;
    };
    const Case cases[] = {
        {"get_sessions_batch 901",
         [&] { return failure(run(store->get_sessions_batch(addresses(901)))); },
         "SELECT `address`, `record` FROM `sessions`", 2},
        {"get_sessions_batch 1800",
         [&] { return failure(run(store->get_sessions_batch(addresses(1800)))); },
         "SELECT `address`, `record` FROM `sessions`", 2},
        {"load_prekeys_batch 1800",
         [&] { return failure(run(store->load_prekeys_batch(ids(1, 1800)))); },
         "SELECT `id`, `key` FROM `prekeys`", 2},
        {"mark_prekeys_uploaded 901",
         [&] { return failure(run(store->mark_prekeys_uploaded(ids(1, 901)))); },
         "UPDATE `prekeys`", 2},
        {"delete_sessions_batch 901",
         [&] { return failure(run(store->delete_sessions_batch(addresses(901)))); },
         "DELETE FROM `sessions`", 2},
        {"remove_prekeys_batch 1800",
         [&] { return failure(run(store->remove_prekeys_batch(ids(1, 1800)))); },
         "DELETE FROM `prekeys`", 2},
        {"delete_identities_batch 1801",
         [&] { return failure(run(store->delete_identities_batch(addresses(1801)))); },
         "DELETE FROM `identities`", 3},
        {"delete_sender_keys_batch 900",
         [&] { return failure(run(store->delete_sender_keys_batch(addresses(900)))); },
         "DELETE FROM `sender_keys`", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        auto error = c.call();
        ASSERT_FALSE(error.has_value()) << error->debug_string();
        EXPECT_EQ(log_.count(c.statement), c.statements);
    }
    // The reads found every stored row; the batch writes ran in one transaction each.
    EXPECT_EQ(run(store->get_sessions_batch(addresses(1800))).value().size(), 899u);
    EXPECT_EQ(count("SELECT count(*) FROM prekeys"), "0");
}

TEST_F(SignalRecords, EmptyBatchesTouchNoConnectionAndTakeNoPermit) {
    auto barrier = std::make_shared<HeldBarrier>();
    StoreSettings settings;
    settings.commit_barrier = barrier;
    auto store = open_logged(settings);
    ASSERT_TRUE(store);
    // A write that keeps the only main permit until its barrier is released.
    auto held = std::make_shared<std::optional<StoreResult<void>>>();
    runtime_.spawn(put_session_into(store, "held@s.0", held));
    runtime_.run_until_idle();
    ASSERT_FALSE(held->has_value());
    log_.clear();
    EXPECT_TRUE(run(store->put_identities_batch({})));
    EXPECT_TRUE(run(store->delete_identities_batch({})));
    EXPECT_TRUE(run(store->put_sessions_batch({})));
    EXPECT_TRUE(run(store->get_sessions_batch({})).value().empty());
    EXPECT_TRUE(run(store->delete_sessions_batch({})));
    EXPECT_TRUE(run(store->store_prekeys_batch({}, true)));
    EXPECT_TRUE(run(store->load_prekeys_batch({})).value().empty());
    EXPECT_TRUE(run(store->mark_prekeys_uploaded({})));
    EXPECT_TRUE(run(store->remove_prekeys_batch({})));
    EXPECT_TRUE(run(store->put_sender_keys_batch({})));
    EXPECT_TRUE(run(store->delete_sender_keys_batch({})));
    EXPECT_EQ(log_.total(), 0u);
    barrier->release();
    runtime_.run_until_idle();
    ASSERT_TRUE(held->has_value());
    EXPECT_TRUE(held->value().has_value());
}

TEST_F(SignalRecords, ABatchThatFailsPartWayLeavesNothingOfItself) {
    auto store = open_ok();
    ASSERT_TRUE(store);
    ASSERT_TRUE(run(store->put_session(addresses(1)[0], {0xee})));
    std::vector<std::pair<std::uint32_t, Blob>> old_prekeys;
    for (auto id : ids(1, 1000)) old_prekeys.emplace_back(id, Blob{1});
    ASSERT_TRUE(run(store->store_prekeys_batch(old_prekeys, false)));
    ASSERT_TRUE(run(store->put_sender_keys_batch({{"k0", {1}}, {"k1", {1}}})));

    refuse("sessions", "INSERT", "NEW.address = '10002@s.example.0'");
    refuse("identities", "INSERT", "NEW.address = 'second'");
    refuse("prekeys", "INSERT", "NEW.id = 2003");
    refuse("prekeys", "UPDATE", "OLD.id = 901");
    refuse("prekeys", "DELETE", "OLD.id = 950");
    refuse("sender_keys", "INSERT", "NEW.address = 'k9'");
    refuse("sender_keys", "DELETE", "OLD.address = 'k1'");

    std::vector<std::pair<std::string, Blob>> sessions;
    for (const auto& a : addresses(4)) sessions.emplace_back(a, Blob{7});
    // The third upsert fails: neither the new rows nor the replaced record stay.
    auto put = run(store->put_sessions_batch(sessions));
    ASSERT_FALSE(put.has_value());
    ASSERT_NE(engine_error(put.error()), nullptr);
    EXPECT_EQ(count("SELECT count(*) FROM sessions"), "1");
    EXPECT_EQ(run(store->get_session(addresses(1)[0])).value(), Blob{0xee});

    EXPECT_FALSE(run(store->put_identities_batch(
        {{"first", IdentityKeyBytes{}}, {"second", IdentityKeyBytes{}}})));
    EXPECT_EQ(count("SELECT count(*) FROM identities"), "0");

    EXPECT_FALSE(run(store->store_prekeys_batch({{2001, {1}}, {2002, {1}}, {2003, {1}}}, false)));
    EXPECT_EQ(run(store->get_prekey_id_bounds()).value(), 1000u);
    // The second chunk fails: the 900 of the first stay unmarked and undeleted.
    EXPECT_FALSE(run(store->mark_prekeys_uploaded(ids(1, 1000))));
    EXPECT_EQ(count("SELECT count(*) FROM prekeys WHERE uploaded"), "0");
    EXPECT_FALSE(run(store->remove_prekeys_batch(ids(1, 1000))));
    EXPECT_EQ(count("SELECT count(*) FROM prekeys"), "1000");

    EXPECT_FALSE(run(store->put_sender_keys_batch({{"k8", {1}}, {"k9", {1}}})));
    EXPECT_FALSE(run(store->delete_sender_keys_batch({"k0", "k1"})));
    EXPECT_EQ(
        count(
            "SELECT group_concat(address) FROM (SELECT address FROM sender_keys ORDER BY address)"),
        "k0,k1");
}

TEST_F(SignalRecords, LabelledWritesWaitOutAHeldWriteLockAndOthersFailAtOnce) {
    StoreSettings settings;
    settings.options.busy_timeout_ms = 0;
    auto store = open_ok(settings);
    ASSERT_TRUE(store);
    ASSERT_TRUE(run(store->put_session("a@s.0", {1})));
    auto blocker = open_raw(path(), test_key());
    ASSERT_TRUE(blocker.begin_immediate());
    mivo_test_service::LogCapture logs;

    // An unlabelled write meets the lock once and reports it.
    const auto started = runtime_.elapsed();
    for (auto* name : {"delete_session", "put_sender_key", "delete_identity"}) {
        SCOPED_TRACE(name);
        const std::string op = name;
        auto done = op == "delete_session"   ? run(store->delete_session("a@s.0"))
                    : op == "put_sender_key" ? run(store->put_sender_key("k", {1}))
                                             : run(store->delete_identity("a@s.0"));
        ASSERT_FALSE(done.has_value());
        ASSERT_NE(engine_error(done.error()), nullptr);
        EXPECT_TRUE(engine_error(done.error())->is_busy_or_locked());
    }
    EXPECT_EQ(runtime_.elapsed(), started);

    // A labelled one tries six times and names itself in the warnings.
    auto put = run(store->put_sessions_batch({{"b@s.0", {2}}}));
    ASSERT_FALSE(put.has_value());
    EXPECT_EQ(runtime_.elapsed() - started, 310ms);
    const auto seen = warnings(logs);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], "put_sessions_batch busy/locked, retry 2/6 in 20ms: database is locked");

    // Let go of the lock while it waits: the write goes through on a later attempt.
    auto result = std::make_shared<std::optional<StoreResult<void>>>();
    runtime_.spawn(put_identity_into(store, "c@s.0", result));
    runtime_.run_until_idle();
    runtime_.advance(10ms);
    runtime_.run_until_idle();
    EXPECT_FALSE(result->has_value());
    ASSERT_TRUE(blocker.rollback());
    runtime_.advance(20ms);
    runtime_.run_until_idle();
    ASSERT_TRUE(result->has_value());
    EXPECT_TRUE(result->value().has_value());
    EXPECT_EQ(warnings(logs).back(),
              "identity_write busy/locked, retry 2/6 in 20ms: database is locked");
    EXPECT_EQ(run(store->load_identity("c@s.0")).value(), IdentityKeyBytes{});
}

TEST_F(SignalRecords, TwoAccountsInOneFileNeverSeeEachOther) {
    auto first = open_ok();
    StoreSettings second_settings;
    second_settings.device_id = 2;
    auto second = open_ok(second_settings);
    ASSERT_TRUE(first && second);
    IdentityKeyBytes key{};
    key.fill(9);
    ASSERT_TRUE(run(first->put_identity("a@s.0", key)));
    ASSERT_TRUE(run(first->put_session("a@s.0", {1})));
    ASSERT_TRUE(run(first->store_prekeys_batch({{40, {1}}, {41, {1}}}, false)));
    ASSERT_TRUE(run(first->store_signed_prekey(1, {1})));
    ASSERT_TRUE(run(first->put_sender_key("g", {1})));

    EXPECT_EQ(run(second->load_identity("a@s.0")).value(), std::nullopt);
    EXPECT_EQ(run(second->get_session("a@s.0")).value(), std::nullopt);
    EXPECT_FALSE(run(second->has_session("a@s.0")).value());
    EXPECT_TRUE(run(second->get_sessions_batch({"a@s.0"})).value().empty());
    EXPECT_FALSE(run(second->has_signal_state_for_user("a")).value());
    EXPECT_EQ(run(second->get_prekey_id_bounds()).value(), 0u);
    EXPECT_TRUE(run(second->load_prekeys_batch({40, 41})).value().empty());
    EXPECT_TRUE(run(second->load_signed_prekeys()).value().empty());
    EXPECT_EQ(run(second->get_sender_key("g")).value(), std::nullopt);

    // The same keys under the second account are rows of its own; its deletes leave the first's.
    ASSERT_TRUE(run(second->put_session("a@s.0", {2})));
    ASSERT_TRUE(run(second->mark_prekeys_uploaded({40})));
    ASSERT_TRUE(run(second->delete_sessions_batch({"a@s.0"})));
    ASSERT_TRUE(run(second->remove_prekeys_batch({40, 41})));
    ASSERT_TRUE(run(second->delete_identities_batch({"a@s.0"})));
    ASSERT_TRUE(run(second->delete_sender_keys_batch({"g"})));
    ASSERT_TRUE(run(second->remove_signed_prekey(1)));
    EXPECT_EQ(run(first->get_session("a@s.0")).value(), Blob{1});
    EXPECT_EQ(run(first->load_identity("a@s.0")).value(), key);
    EXPECT_EQ(run(first->load_prekeys_batch({40, 41})).value().size(), 2u);
    EXPECT_EQ(count("SELECT count(*) FROM prekeys WHERE uploaded"), "0");
    EXPECT_EQ(run(first->load_signed_prekey(1)).value(), Blob{1});
    EXPECT_EQ(run(first->get_sender_key("g")).value(), Blob{1});
    EXPECT_TRUE(run(first->has_signal_state_for_user("a")).value());
}

TEST_F(SignalRecords, AStoredIdentityOfTheWrongLengthIsRefusedNotRepaired) {
    auto store = open_ok();
    ASSERT_TRUE(store);
    raw("INSERT INTO identities (address, key, device_id) VALUES ('long@s.0', zeroblob(33), 1), "
        "('empty@s.0', x'', 1)");
    struct Case {
        const char* address;
        const char* text;
    };
    const Case cases[] = {
        {"long@s.0",
         "data validation failed: identity key for 'long@s.0' has invalid length 33 (expected 32)"},
        {"empty@s.0",
         "data validation failed: identity key for 'empty@s.0' has invalid length 0 (expected 32)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto loaded = run(store->load_identity(c.address));
        ASSERT_FALSE(loaded.has_value());
        EXPECT_TRUE(std::holds_alternative<StoreError::Validation>(loaded.error().kind));
        EXPECT_EQ(loaded.error().to_string(), c.text);
    }
    EXPECT_EQ(count("SELECT length(key) FROM identities WHERE address = 'long@s.0'"), "33");
}

TEST_F(SignalRecords, BatchReadsGiveOneEntryPerRowOfEachChunk) {
    auto store = open_ok();
    ASSERT_TRUE(store);
    ASSERT_TRUE(run(store->put_session("a@s.0", {1})));
    ASSERT_TRUE(run(store->store_prekey(7, {7}, false)));
    // Twice in one chunk: once. At positions 1 and 901: once per chunk.
    EXPECT_EQ(run(store->get_sessions_batch({"a@s.0", "a@s.0"})).value().size(), 1u);
    auto spread = addresses(899);
    spread.insert(spread.begin(), "a@s.0");
    spread.push_back("a@s.0");
    ASSERT_EQ(spread.size(), 901u);
    EXPECT_EQ(run(store->get_sessions_batch(spread)).value().size(), 2u);
    auto id_spread = ids(100, 899);
    id_spread.insert(id_spread.begin(), 7);
    id_spread.push_back(7);
    EXPECT_EQ(run(store->load_prekeys_batch(id_spread)).value().size(), 2u);
    EXPECT_EQ(run(store->load_prekeys_batch({7, 7})).value().size(), 1u);
}

TEST_F(SignalRecords, TheUserTestUsesTheDatabasesLikeRules) {
    auto store = open_ok();
    ASSERT_TRUE(store);
    ASSERT_TRUE(run(store->put_session("1x3@s.0", {1})));
    ASSERT_TRUE(run(store->put_identity("ABC:2@s.0", IdentityKeyBytes{})));
    // "_" stands for any one character and ASCII letters match in either case.
    EXPECT_TRUE(run(store->has_signal_state_for_user("1_3")).value());
    EXPECT_TRUE(run(store->has_signal_state_for_user("abc")).value());
    EXPECT_FALSE(run(store->has_signal_state_for_user("1x")).value());
}

TEST_F(SignalRecords, PreKeyIdsAreStoredAsSignedBits) {
    auto store = open_ok();
    ASSERT_TRUE(store);
    ASSERT_TRUE(run(store->store_prekey(0x80000000u, {1}, false)));
    ASSERT_TRUE(run(store->store_signed_prekey(0xfffffffeu, {2})));
    EXPECT_EQ(count("SELECT id FROM prekeys"), "-2147483648");
    EXPECT_EQ(count("SELECT id FROM signed_prekeys"), "-2");
    EXPECT_EQ(run(store->load_signed_prekeys()).value().at(0).first, 0xfffffffeu);
}

TEST_F(SignalRecords, AFailedBarrierStillLeavesTheBatchStored) {
    StoreSettings settings;
    settings.commit_barrier = std::make_shared<FailingBarrier>();
    auto store = open_ok(settings);
    ASSERT_TRUE(store);
    auto put = run(store->put_sessions_batch({{"a@s.0", {1}}}));
    ASSERT_FALSE(put.has_value());
    const auto* database = std::get_if<StoreError::Database>(&put.error().kind);
    ASSERT_NE(database, nullptr);
    EXPECT_NE(database->error.get<CommitBarrierError>(), nullptr);
    EXPECT_EQ(run(store->get_session("a@s.0")).value(), Blob{1});
}

}  // namespace
}  // namespace corvana_sqlite_storage::testing
