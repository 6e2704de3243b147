#include "corvana_core/signal_cache/signal_cache.hpp"

#include <gtest/gtest.h>

#include "corvana_runtime/test_runtime.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "mivo_test_service/memory_backend.hpp"

namespace corvana_core {
namespace {

using corvana_runtime::Task;
using corvana_runtime::TestRuntime;
using corvana_signal::ProtocolAddress;
using corvana_signal::SenderKeyRecord;
using corvana_signal::SessionRecord;
using corvana_signal::SessionState;
using mivo_test_service::MemoryBackend;
namespace sc = signal_cache;

ProtocolAddress addr(std::string_view name, std::uint32_t device = 0) {
    return ProtocolAddress(name, corvana_signal::DeviceId{device});
}

SessionRecord record_with(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    const corvana_signal::PublicKey key(bytes);
    return SessionRecord(SessionState(3, key, key, corvana_signal::RootKey{corvana_signal::SecretBytes<32>(bytes)}, key));
}

std::uint8_t fill_of(const SessionRecord& record) {
    return record.current_state()->structure().root_key->at(0);
}

StoreError failure(std::string text) { return StoreError{StoreError::Validation{std::move(text)}}; }

std::vector<std::uint8_t> key_bytes(std::uint8_t fill, std::size_t length = 32) {
    return std::vector<std::uint8_t>(length, fill);
}

// An own chain of `chain_id`, its reservation mark as given.
SenderKeyRecord sender_record(std::uint32_t chain_id, bool advanced = false) {
    SenderKeyRecord record;
    const auto signing = corvana_signal::KeyPair::generate();
    std::array<std::uint8_t, 32> chain_key{};
    chain_key.fill(static_cast<std::uint8_t>(chain_id));
    EXPECT_TRUE(record.add_state(3, chain_id, 0, chain_key, signing.public_key, signing.private_key));
    record.set_reservation_advanced(advanced);
    return record;
}

struct CacheTest : ::testing::Test {
    TestRuntime runtime;
    MemoryBackend store;
    SignalCache cache{100};

    template <class T>
    T run(Task<T> task) {
        return runtime.block_on(std::move(task));
    }
    void stored_session(std::string_view key, std::uint8_t fill) {
        store.sessions[std::string(key)] = record_with(fill).serialize();
    }
    // The states of a stored sender-key row as a reader without the cache's seed sees them.
    std::deque<corvana_signal::SenderKeyState> stored_states(const std::string& name) {
        auto record = SenderKeyRecord::deserialize(store.sender_keys.at(name));
        EXPECT_TRUE(record.has_value());
        return record ? record->states() : std::deque<corvana_signal::SenderKeyState>{};
    }
    bool dirty(std::string_view key) {
        auto locked = run(cache.lock_sessions());
        return locked->dirty.contains(key);
    }
    template <class Probe>
    auto with_sessions(Probe probe) {
        auto locked = run(cache.lock_sessions());
        return probe(locked.table());
    }
};

// ---- tables ----

TEST(RecordTable, InsertionReturnsTheOldEntryAndIndexesUsersOnce) {
    sc::RecordTable<int> table;
    EXPECT_FALSE(sc::insert(table, table.intern("12:1@lid.0"), 1).has_value());
    EXPECT_EQ(sc::insert(table, table.intern("12:1@lid.0"), 2), 1);
    EXPECT_FALSE(sc::insert(table, table.intern("12:2@lid.0"), 3).has_value());
    EXPECT_EQ(table.entries.size(), 2u);
    EXPECT_EQ(table.user_index.size(), 1u);  // two devices of one user
    EXPECT_TRUE(table.may_have_user("12"));
    EXPECT_FALSE(table.may_have_user("123"));
}

TEST(RecordTable, EvictionLimitsFollowTheSlack) {
    struct Case {
        std::size_t capacity, limit;
    };
    for (const auto& c : {Case{2000, 2250}, Case{100, 116}, Case{200, 225}, Case{0, 16}}) {
        SCOPED_TRACE(c.capacity);
        EXPECT_EQ(sc::eviction_limit(c.capacity), c.limit);
    }
    EXPECT_EQ(sc::eviction_limit(SIZE_MAX - 3), SIZE_MAX);
}

TEST(RecordTable, EvictsBackToCapacityEmptyEntriesFirst) {
    sc::RecordTable<int> table;  // 0 stands for "holds nothing"
    auto fill = [&](std::size_t n) {
        for (std::size_t i = table.entries.size(); i < n; ++i)
            sc::insert(table, table.intern(std::to_string(i) + "@s.0"), i % 2 == 0 ? 1 : 0);
    };
    auto run = [&] {
        sc::evict(table, 2000, 0, [](const auto&, const auto&) { return false; }, [](int v) { return v == 0; });
    };
    fill(2250);
    run();
    EXPECT_EQ(table.entries.size(), 2250u);
    EXPECT_EQ(table.sequence, 0u);
    fill(2251);
    run();
    EXPECT_EQ(table.entries.size(), 2000u);
    EXPECT_EQ(table.sequence, 251u);
    EXPECT_EQ(table.eviction_log.size(), 64u);
    std::size_t kept_empty = 0;
    for (const auto& [key, value] : table.entries) kept_empty += value == 0;
    EXPECT_EQ(kept_empty, 1125u - 251u);  // only entries that held nothing went
}

TEST(RecordTable, DirtyAndPinnedEntriesAreNeverEvicted) {
    sc::RecordTable<int> table;
    for (int i = 0; i < 200; ++i) {
        auto key = table.intern(std::to_string(i) + "@s.0");
        table.dirty.insert(key);
        sc::insert(table, key, 0);
    }
    sc::evict(table, 100, table.dirty.size(), [](const auto&, const auto&) { return false; }, [](int) { return true; });
    EXPECT_EQ(table.entries.size(), 200u);
}

TEST(RecordTable, StalenessOfAnUnlockedRead) {
    sc::RecordTable<int> table;
    table.sequence = 10;
    table.eviction_log.emplace_back(8, std::make_shared<const std::string>("a@s.0"));
    table.eviction_log.emplace_back(10, std::make_shared<const std::string>("b@s.0"));
    table.cleared_at = 5;
    struct Case {
        std::string_view key;
        std::uint64_t noted;
        bool stale;
    };
    const Case cases[] = {
        {"b@s.0", 9, true},   // evicted after the note
        {"a@s.0", 9, false},  // evicted before it
        {"c@s.0", 9, false},
        {"c@s.0", 4, true},  // a clear since
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(cache::recent_contains(table, c.key, c.noted), c.stale);
    }
    table.sequence = 9 + 65;  // more evictions than the log keeps
    EXPECT_TRUE(cache::recent_contains(table, "c@s.0", 9));
}

// ---- write tracker ----

TEST(WriteTracker, SnapshotsRunsAndTheBoundedLog) {
    WriteTracker tracker;
    EXPECT_EQ(tracker.snapshot(), 0u);
    tracker.begin_write("12");
    EXPECT_EQ(tracker.snapshot(), 0u);  // the run started at 0
    tracker.end_write();
    EXPECT_EQ(tracker.snapshot(), 1u);
    const auto since = *tracker.snapshot();
    tracker.begin_write("34");
    tracker.end_write();
    EXPECT_TRUE(tracker.changed_since(since, {device_topology::key_hash("34")}));
    EXPECT_FALSE(tracker.changed_since(since, {device_topology::key_hash("12")}));

    for (int i = 0; i < 1023; ++i) {
        tracker.begin_write("x");
        tracker.end_write();
    }
    const auto state = tracker.state();
    EXPECT_EQ(state.records.size(), 1024u);
    EXPECT_EQ(state.oldest_covered, 2u);  // the first record (1) dropped
    EXPECT_EQ(state.records.front().first, 2u);

    tracker.invalidate_all();
    EXPECT_EQ(tracker.snapshot(), 1025u);  // still open: the run start
    tracker.end_write();
    EXPECT_TRUE(tracker.state().records.empty());
    EXPECT_TRUE(tracker.changed_since(1025, {}));
    EXPECT_FALSE(tracker.changed_since(1026, {device_topology::key_hash("x")}));
}

// ---- sessions ----

TEST_F(CacheTest, LoadThroughCachesPresentAndAbsentSessions) {
    stored_session("a@s.0", 7);
    auto loaded = run(cache.load_session(addr("a@s"), store));
    ASSERT_TRUE(loaded.has_value() && *loaded);
    EXPECT_EQ(fill_of(**loaded), 7);
    auto none = run(cache.load_session(addr("b@s"), store));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(*none);
    EXPECT_EQ(run(cache.has_session(addr("a@s"), store)), true);
    EXPECT_EQ(run(cache.has_session(addr("b@s"), store)), false);
    EXPECT_EQ(store.calls("get_session"), 2u);  // the answers came from the cache
    EXPECT_FALSE(dirty("a@s.0"));
}

TEST_F(CacheTest, AStoreFailureCachesNothing) {
    store.fail_nth("get_session", 1, failure("down"));
    auto failed = run(cache.load_session(addr("a@s"), store));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().to_string(), failure("down").to_string());
    stored_session("a@s.0", 3);
    EXPECT_TRUE(*run(cache.load_session(addr("a@s"), store)));
}

TEST_F(CacheTest, AnUnreadableRowIsAbsentAndLoggedOnce) {
    mivo_test_service::LogCapture logs;
    store.sessions["a@s.0"] = {0xFF, 0xFF};
    EXPECT_EQ(run(cache.has_session(addr("a@s"), store)), false);
    std::size_t errors = 0;
    for (const auto& record : logs.records())
        if (record.target == "corvana_core::store::signal_cache" &&
            record.text.starts_with("discarding unreadable session row for addr#") &&
            record.text.ends_with(" \xE2\x80\x94 recovering with a fresh session"))
            ++errors;
    EXPECT_EQ(errors, 1u);
}

TEST_F(CacheTest, CheckoutIsExclusiveUntilReturned) {
    stored_session("a@s.0", 1);
    auto first = run(cache.checkout_session(addr("a@s"), store));
    ASSERT_TRUE(first.has_value() && first->record);
    auto second = run(cache.checkout_session(addr("a@s"), store));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().to_string(), "session is already checked out");
    EXPECT_EQ(cache.try_has_session(addr("a@s")), 1);  // the checkout's `existed`
    EXPECT_FALSE(*run(cache.load_session(addr("a@s"), store)));  // not handed to plain readers

    // A return with another token changes nothing.
    EXPECT_TRUE(std::holds_alternative<SignalCache::Discarded>(
        cache.return_checkout(addr("a@s"), record_with(9), first->token + 1, first->epoch, 1)));
    EXPECT_TRUE(std::holds_alternative<SignalCache::Applied>(
        cache.return_checkout(addr("a@s"), record_with(2), first->token, first->epoch, 1)));
    EXPECT_TRUE(dirty("a@s.0"));
    EXPECT_EQ(fill_of(**run(cache.load_session(addr("a@s"), store))), 2);
    EXPECT_TRUE(run(cache.checkout_session(addr("a@s"), store)).has_value());
}

TEST_F(CacheTest, AnAbsentCheckoutReturnedEmptyStaysAbsentAndClean) {
    auto out = run(cache.checkout_session(addr("n@s"), store));
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(out->record);
    cache.return_absent_checkout(addr("n@s"), out->token, out->epoch);
    EXPECT_EQ(cache.try_has_session(addr("n@s")), 0);
    EXPECT_FALSE(dirty("n@s.0"));
}

TEST_F(CacheTest, AReturnQueuedUnderTheLockIsAppliedByTheNextHolder) {
    stored_session("a@s.0", 1);
    auto out = run(cache.checkout_session(addr("a@s"), store));
    ASSERT_TRUE(out.has_value());
    std::shared_ptr<std::atomic<bool>> flag;
    {
        auto held = run(cache.lock_sessions());
        EXPECT_EQ(cache.try_has_session(addr("a@s")), 2);  // busy
        auto outcome = cache.return_checkout(addr("a@s"), record_with(5), out->token, out->epoch, 1);
        ASSERT_TRUE(std::holds_alternative<SignalCache::Queued>(outcome));
        flag = std::get<SignalCache::Queued>(outcome).applied;
        EXPECT_FALSE(flag->load());
    }
    EXPECT_TRUE(dirty("a@s.0"));
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(fill_of(**run(cache.load_session(addr("a@s"), store))), 5);
}

TEST_F(CacheTest, ACheckoutFromBeforeADiscardIsRefused) {
    stored_session("a@s.0", 1);
    stored_session("b@s.0", 1);
    auto direct = run(cache.checkout_session(addr("a@s"), store));
    auto queued = run(cache.checkout_session(addr("b@s"), store));
    std::shared_ptr<std::atomic<bool>> flag;
    {
        auto held = run(cache.lock_sessions());
        auto outcome = cache.return_checkout(addr("b@s"), record_with(4), queued->token, queued->epoch, 1);
        flag = std::get<SignalCache::Queued>(outcome).applied;
    }
    run(cache.discard_uncommitted());
    EXPECT_EQ(cache.generation(), 1u);
    EXPECT_TRUE(std::holds_alternative<SignalCache::Discarded>(
        cache.return_checkout(addr("a@s"), record_with(3), direct->token, direct->epoch, 1)));
    EXPECT_FALSE(flag->load());
    EXPECT_EQ(with_sessions([](sc::SessionTable& t) { return t.entries.size(); }), 0u);
    ASSERT_TRUE(run(cache.flush(store)).has_value());
    EXPECT_EQ(store.calls("put_sessions_batch"), 0u);
    EXPECT_EQ(fill_of(*SessionRecord::deserialize(store.sessions.at("a@s.0"))), 1);
}

TEST_F(CacheTest, StoreDuringACheckoutWinsOverItsReturn) {
    auto out = run(cache.checkout_session(addr("a@s"), store));
    run(cache.store_session(addr("a@s"), record_with(8)));
    EXPECT_TRUE(std::holds_alternative<SignalCache::Discarded>(
        cache.return_checkout(addr("a@s"), record_with(1), out->token, out->epoch, 0)));
    EXPECT_EQ(fill_of(**run(cache.load_session(addr("a@s"), store))), 8);
}

TEST_F(CacheTest, DeleteAndStoreMoveTheMarks) {
    run(cache.store_session(addr("a@s"), record_with(1)));
    run(cache.delete_session(addr("a@s")));
    EXPECT_TRUE(with_sessions([](sc::SessionTable& t) { return !t.dirty.contains("a@s.0") && t.deleted.contains("a@s.0"); }));
    run(cache.store_session(addr("a@s"), record_with(2)));
    EXPECT_TRUE(with_sessions([](sc::SessionTable& t) { return t.dirty.contains("a@s.0") && !t.deleted.contains("a@s.0"); }));
    EXPECT_TRUE(run(cache.has_unflushed_state_for_user("a")));
    EXPECT_FALSE(run(cache.has_unflushed_state_for_user("ab")));
}

TEST_F(CacheTest, ACheckpointedRecordIsMarkedOnceAndStoredCleared) {
    auto record = record_with(1);
    record.set_reservation_raised(true);
    run(cache.store_session(addr("a@s"), std::move(record)));
    EXPECT_TRUE(cache.sessions_checkpointed());
    EXPECT_FALSE((*run(cache.load_session(addr("a@s"), store)))->reservation_raised());
    // Checked out, the checkpointed record stays reachable for the flush.
    auto out = run(cache.checkout_session(addr("a@s"), store));
    ASSERT_TRUE(out.has_value());
    ASSERT_TRUE(run(cache.flush(store)).has_value());
    EXPECT_EQ(store.sessions.count("a@s.0"), 1u);
    EXPECT_FALSE(cache.sessions_checkpointed());
    EXPECT_FALSE(dirty("a@s.0"));
}

TEST_F(CacheTest, HasStateForUserAsksTheStoreLast) {
    run(cache.store_session(addr("12:3@lid"), record_with(1)));
    EXPECT_EQ(run(cache.has_state_for_user("12", store)), true);
    EXPECT_EQ(store.calls("has_signal_state_for_user"), 0u);
    EXPECT_EQ(run(cache.has_state_for_user("99", store)), false);
    EXPECT_TRUE(run(cache.may_have_user_sessions("12")));
    EXPECT_FALSE(run(cache.may_have_user_sessions("1")));
    EXPECT_EQ(store.calls("has_signal_state_for_user"), 1u);
}

TEST_F(CacheTest, PrefetchReadsOnlyWhatIsMissingInOneCall) {
    stored_session("a@s.0", 1);
    store.sessions["bad@s.0"] = {0xFF};
    run(cache.store_session(addr("c@s"), record_with(2)));
    ASSERT_TRUE(run(cache.prefetch_sessions({addr("a@s"), addr("bad@s"), addr("c@s")}, store)).has_value());
    EXPECT_EQ(store.calls("get_sessions_batch"), 1u);
    EXPECT_EQ(cache.try_has_session(addr("a@s")), 1);
    EXPECT_EQ(cache.try_has_session(addr("bad@s")), 0);
    ASSERT_TRUE(run(cache.prefetch_sessions({addr("a@s")}, store)).has_value());
    EXPECT_EQ(store.calls("get_sessions_batch"), 1u);
}

// A load whose store read is held open while something happens to the table.
Task<void> load_into(SignalCache& cache, MemoryBackend& store, ProtocolAddress address,
                     std::optional<bool>& result) {
    auto loading = cache.has_session(address, store);
    auto answer = co_await std::move(loading);
    result = answer.value();
}

TEST_F(CacheTest, ALoadThatRacesAWriteAnswersFromTheWrite) {
    stored_session("a@s.0", 1);
    store.close_gate("get_session");
    std::optional<bool> result;
    runtime.spawn(load_into(cache, store, addr("a@s"), result));
    runtime.run_until_idle();
    run(cache.delete_session(addr("a@s")));
    store.open_gate("get_session");
    runtime.run_until_idle();
    EXPECT_EQ(result, false);  // the deletion, not the stored row
}

TEST_F(CacheTest, ALoadAcrossADiscardIsReadAgain) {
    stored_session("a@s.0", 1);
    store.close_gate("get_session");
    std::optional<bool> result;
    runtime.spawn(load_into(cache, store, addr("a@s"), result));
    runtime.run_until_idle();
    runtime.spawn(cache.discard_uncommitted());
    runtime.run_until_idle();
    store.sessions.erase("a@s.0");
    store.open_gate("get_session");
    runtime.run_until_idle();
    EXPECT_EQ(result, false);
    EXPECT_EQ(store.calls("get_session"), 2u);
}

TEST_F(CacheTest, CheckoutTokensAreNeverZeroAcrossTheWrap) {
    with_sessions([](sc::SessionTable& t) { t.next_token = UINT64_MAX; return 0; });
    auto last = run(cache.checkout_session(addr("a@s"), store));
    auto wrapped = run(cache.checkout_session(addr("b@s"), store));
    auto next = run(cache.checkout_session(addr("c@s"), store));
    EXPECT_EQ(last->token, UINT64_MAX);
    EXPECT_EQ(wrapped->token, 1u);
    EXPECT_EQ(next->token, 2u);
}

TEST_F(CacheTest, CleanSessionsBeyondTheLimitAreEvictedAndReadAgain) {
    SignalCache small(16);  // limit 32
    for (int i = 0; i < 33; ++i) stored_session(std::to_string(i) + "@s.0", 1);
    for (int i = 0; i < 33; ++i)
        ASSERT_TRUE(run(small.has_session(addr(std::to_string(i) + "@s"), store)).has_value());
    auto locked = run(small.lock_sessions());
    EXPECT_EQ(locked->entries.size(), 16u);
    EXPECT_EQ(locked->sequence, 17u);
}

// ---- flush ----

TEST_F(CacheTest, AFlushWithNothingMarkedCallsNoStore) {
    ASSERT_TRUE(run(cache.flush(store)).has_value());
    std::size_t total = 0;
    for (const auto* op : {"put_sessions_batch", "delete_sessions_batch", "get_session",
                           "remove_prekeys_batch", "put_identities_batch", "delete_identities_batch",
                           "delete_sender_keys_batch", "put_sender_keys_batch"})
        total += store.calls(op);
    EXPECT_EQ(total, 0u);
}

TEST_F(CacheTest, AFlushWritesEachKindOnceAndCleansItsMarks) {
    run(cache.store_session(addr("a@s"), record_with(1)));
    run(cache.store_session(addr("b@s"), record_with(2)));
    run(cache.delete_session(addr("c@s")));
    run(cache.store_identity(addr("a@s"), key_bytes(1)));
    run(cache.delete_identity(addr("d@s")));
    const auto sender_key = sender_record(1);
    run(cache.store_sender_key("g:a@s.0", sender_key));
    store.sessions["c@s.0"] = {1};
    store.identities["d@s.0"] = {};
    ASSERT_TRUE(run(cache.flush(store)).has_value());
    EXPECT_EQ(store.calls("put_sessions_batch"), 1u);
    EXPECT_EQ(store.calls("delete_sessions_batch"), 1u);
    EXPECT_EQ(store.sessions.size(), 2u);
    EXPECT_EQ(store.identities.size(), 1u);
    EXPECT_EQ(stored_states("g:a@s.0"), sender_key.states());
    EXPECT_FALSE(run(cache.has_unflushed_state_for_user("a")));
    ASSERT_TRUE(run(cache.flush(store)).has_value());
    EXPECT_EQ(store.calls("put_sessions_batch"), 1u);  // nothing left to write
}

TEST_F(CacheTest, AFailedSessionBatchKeepsEveryMarkAndStopsTheFlush) {
    run(cache.store_session(addr("a@s"), record_with(1)));
    run(cache.store_identity(addr("a@s"), key_bytes(1)));
    store.fail_nth("put_sessions_batch", 1, failure("disk"));
    auto flushed = run(cache.flush(store));
    ASSERT_FALSE(flushed.has_value());
    EXPECT_EQ(flushed.error().to_string(), failure("disk").to_string());
    EXPECT_TRUE(dirty("a@s.0"));
    EXPECT_EQ(store.calls("put_identities_batch"), 0u);
    ASSERT_TRUE(run(cache.flush(store)).has_value());
    EXPECT_EQ(store.sessions.size(), 1u);
    EXPECT_EQ(store.identities.size(), 1u);
}

TEST_F(CacheTest, ARecordStoredWhileItsBatchRunsStaysDirty) {
    run(cache.store_session(addr("a@s"), record_with(1)));
    store.close_gate("put_sessions_batch");
    std::optional<SignalCacheResult<void>> result;
    runtime.spawn([](SignalCache& c, MemoryBackend& s, std::optional<SignalCacheResult<void>>& r) -> Task<void> {
        auto flushing = c.flush(s);
        r = co_await std::move(flushing);
    }(cache, store, result));
    runtime.run_until_idle();
    run(cache.store_session(addr("a@s"), record_with(2)));
    store.open_gate("put_sessions_batch");
    runtime.run_until_idle();
    ASSERT_TRUE(result && result->has_value());
    EXPECT_TRUE(dirty("a@s.0"));
    ASSERT_TRUE(run(cache.flush(store)).has_value());
    EXPECT_EQ(fill_of(*SessionRecord::deserialize(store.sessions.at("a@s.0"))), 2);
}

TEST_F(CacheTest, ADiscardWaitsForARunningFlushAndLeavesNothingToMark) {
    run(cache.store_session(addr("a@s"), record_with(1)));
    run(cache.store_identity(addr("a@s"), key_bytes(1)));
    store.close_gate("put_sessions_batch");
    std::optional<SignalCacheResult<void>> flushed;
    runtime.spawn([](SignalCache& c, MemoryBackend& s, std::optional<SignalCacheResult<void>>& r) -> Task<void> {
        auto flushing = c.flush(s);
        r = co_await std::move(flushing);
    }(cache, store, flushed));
    runtime.run_until_idle();
    bool discarded = false;
    runtime.spawn([](SignalCache& c, bool& done) -> Task<void> {
        auto discarding = c.discard_uncommitted();
        co_await std::move(discarding);
        done = true;
    }(cache, discarded));
    runtime.run_until_idle();
    EXPECT_FALSE(discarded);  // held behind the flush
    EXPECT_EQ(cache.generation(), 1u);  // raised before waiting
    store.open_gate("put_sessions_batch");
    runtime.run_until_idle();
    EXPECT_TRUE(discarded);
    ASSERT_TRUE(flushed && flushed->has_value());
    EXPECT_EQ(store.identities.size(), 1u);  // the flush finished what it had begun
    EXPECT_EQ(with_sessions([](sc::SessionTable& t) { return t.entries.size() + t.dirty.size(); }), 0u);
    EXPECT_EQ(run(cache.get_identity(addr("a@s"), store)).value()->size(), 32u);  // read back from the store
}

TEST_F(CacheTest, ACorruptIdentityFailsEveryFlushAfterTheSessions) {
    run(cache.store_identity(addr("a@s"), key_bytes(1, 33)));
    run(cache.store_session(addr("a@s"), record_with(1)));
    auto flushed = run(cache.flush(store));
    ASSERT_FALSE(flushed.has_value());
    EXPECT_EQ(flushed.error().to_string(), "Corrupted identity key for a@s.0: expected 32 bytes, got 33");
    EXPECT_EQ(store.sessions.size(), 1u);
    EXPECT_FALSE(run(cache.flush(store)).has_value());
    run(cache.delete_identity(addr("a@s")));
    EXPECT_TRUE(run(cache.flush(store)).has_value());
}

TEST_F(CacheTest, SenderKeyDeletionsGoBeforeWrites) {
    run(cache.store_sender_key("g:a@s.0", sender_record(1)));
    run(cache.remove_sender_key("g:b@s.0"));
    store.sender_keys["g:b@s.0"] = {9};
    store.fail_nth("put_sender_keys_batch", 1, failure("late"));
    EXPECT_FALSE(run(cache.flush(store)).has_value());
    EXPECT_EQ(store.sender_keys.count("g:b@s.0"), 0u);  // the deletion had already gone through
    EXPECT_EQ(store.sender_keys.count("g:a@s.0"), 0u);
    ASSERT_TRUE(run(cache.flush(store)).has_value());
    EXPECT_EQ(store.calls("delete_sender_keys_batch"), 1u);
    EXPECT_EQ(store.sender_keys.count("g:a@s.0"), 1u);
}

TEST_F(CacheTest, ACheckedOutSessionWithoutAKeptRecordStaysDirty) {
    run(cache.store_session(addr("a@s"), record_with(1)));
    auto out = run(cache.checkout_session(addr("a@s"), store));  // not checkpointed: nothing kept
    ASSERT_TRUE(out.has_value() && out->record);
    ASSERT_TRUE(run(cache.flush(store)).has_value());
    EXPECT_EQ(store.calls("put_sessions_batch"), 0u);
    EXPECT_TRUE(dirty("a@s.0"));
    EXPECT_TRUE(std::holds_alternative<SignalCache::Applied>(
        cache.return_checkout(addr("a@s"), std::move(*out->record), out->token, out->epoch, 1)));
    ASSERT_TRUE(run(cache.flush(store)).has_value());
    EXPECT_EQ(store.sessions.count("a@s.0"), 1u);
}

TEST_F(CacheTest, ADiscardDropsEveryKindOfStateAndInvalidatesSnapshots) {
    run(cache.store_session(addr("a@s"), record_with(1)));
    run(cache.store_identity(addr("a@s"), key_bytes(1)));
    run(cache.store_sender_key("g:a@s.0", sender_record(1, true)));
    run(cache.note_consumed_prekey(5, "a@s.0"));
    EXPECT_TRUE(cache.sender_keys_checkpointed());
    const auto before = *cache.write_tracker().snapshot();
    run(cache.reset());
    EXPECT_FALSE(cache.sender_keys_checkpointed());
    EXPECT_TRUE(cache.write_tracker().changed_since(before, {}));
    EXPECT_EQ(cache.write_tracker().state().writes_in_progress, 0u);
    EXPECT_TRUE(run(cache.consumed_prekeys()).empty());
    ASSERT_TRUE(run(cache.flush(store)).has_value());
    EXPECT_TRUE(store.sessions.empty() && store.identities.empty() && store.sender_keys.empty());
    EXPECT_EQ(store.calls("remove_prekeys_batch"), 0u);
}

TEST_F(CacheTest, ASenderKeyDeletedThenStoredAgainEndsUpStored) {
    run(cache.remove_sender_key("g:a@s.0"));
    const auto sender_key = sender_record(6);
    run(cache.store_sender_key("g:a@s.0", sender_key));
    ASSERT_TRUE(run(cache.flush(store)).has_value());
    EXPECT_EQ(store.calls("delete_sender_keys_batch"), 0u);
    EXPECT_EQ(stored_states("g:a@s.0"), sender_key.states());
}

// ---- consumed pre-keys ----

TEST_F(CacheTest, AConsumedPreKeyGoesOnlyOnceItsSessionIsStored) {
    store.prekeys[5] = {{1}, true};
    store.prekeys[6] = {{1}, true};
    store.prekeys[7] = {{1}, true};
    run(cache.store_session(addr("a@s"), record_with(1)));
    run(cache.note_consumed_prekey(5, "a@s.0"));  // dirty session: written first, then removed
    run(cache.note_consumed_prekey(6, "x@s.0"));  // not cached, nothing stored: stays
    run(cache.note_consumed_prekey(7, "y@s.0"));  // not cached, readable row stored: goes
    stored_session("y@s.0", 1);
    store.fail_nth("put_sessions_batch", 1, failure("disk"));
    EXPECT_FALSE(run(cache.flush(store)).has_value());
    EXPECT_EQ(store.prekeys.size(), 3u);
    ASSERT_TRUE(run(cache.flush(store)).has_value());
    EXPECT_EQ(store.prekeys.count(5), 0u);
    EXPECT_EQ(store.prekeys.count(6), 1u);
    EXPECT_EQ(store.prekeys.count(7), 0u);
    EXPECT_EQ(run(cache.consumed_prekeys()).size(), 1u);
}

TEST_F(CacheTest, APreKeyWhoseSessionIsStoredAgainDuringTheFlushStays) {
    store.prekeys[5] = {{1}, true};
    run(cache.store_session(addr("a@s"), record_with(1)));
    run(cache.note_consumed_prekey(5, "a@s.0"));
    store.close_gate("put_sessions_batch");
    std::optional<SignalCacheResult<void>> result;
    runtime.spawn([](SignalCache& c, MemoryBackend& s, std::optional<SignalCacheResult<void>>& r) -> Task<void> {
        auto flushing = c.flush(s);
        r = co_await std::move(flushing);
    }(cache, store, result));
    runtime.run_until_idle();
    run(cache.store_session(addr("a@s"), record_with(2)));
    store.open_gate("put_sessions_batch");
    runtime.run_until_idle();
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ(store.prekeys.count(5), 1u);
    EXPECT_EQ(store.calls("remove_prekeys_batch"), 0u);
}

TEST_F(CacheTest, APreKeyWhoseEntryNowNamesAnotherAddressStays) {
    store.prekeys[5] = {{1}, true};
    stored_session("y@s.0", 1);
    run(cache.note_consumed_prekey(5, "y@s.0"));
    store.close_gate("get_session");
    std::optional<SignalCacheResult<void>> result;
    runtime.spawn([](SignalCache& c, MemoryBackend& s, std::optional<SignalCacheResult<void>>& r) -> Task<void> {
        auto flushing = c.flush(s);
        r = co_await std::move(flushing);
    }(cache, store, result));
    runtime.run_until_idle();
    EXPECT_EQ(store.held("get_session"), 1u);  // reading the session back
    run(cache.note_consumed_prekey(5, "z@s.0"));
    store.open_gate("get_session");
    runtime.run_until_idle();
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ(store.prekeys.count(5), 1u);
    EXPECT_EQ(store.calls("remove_prekeys_batch"), 0u);
}

TEST_F(CacheTest, AnIdentityReadIsRepeatedAfterMoreTrimsThanTheLogKeeps) {
    SignalCache small(16);
    store.identities["a@s.0"] = {};
    store.close_gate("load_identity");
    std::optional<bool> found;
    runtime.spawn([](SignalCache& c, MemoryBackend& s, std::optional<bool>& r) -> Task<void> {
        auto reading = c.get_identity(ProtocolAddress("a@s", corvana_signal::DeviceId{0}), s);
        auto read = co_await std::move(reading);
        r = read.has_value() && *read != nullptr;
    }(small, store, found));
    runtime.run_until_idle();
    // More entries trimmed while the read is out than the eviction log can tell about.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 45; ++i)
            run(small.store_identity(addr("x" + std::to_string(round * 100 + i) + "@s"), key_bytes(1)));
        ASSERT_TRUE(run(small.flush(store)).has_value());  // clean now, so the trim takes them
    }
    store.open_gate("load_identity");
    runtime.run_until_idle();
    EXPECT_EQ(found, true);
    EXPECT_EQ(store.calls("load_identity"), 2u);  // the first read was thrown away and repeated
}

// ---- identities and sender keys ----

TEST_F(CacheTest, IdentityWritesAreJournaledOnlyWhenTheyChangeSomething) {
    auto records = [&] { return cache.write_tracker().state().records.size(); };
    run(cache.store_identity(addr("a@s"), key_bytes(1)));  // not cached: one change
    EXPECT_EQ(records(), 1u);
    run(cache.store_identity(addr("a@s"), key_bytes(1)));  // the same key: none
    EXPECT_EQ(records(), 1u);
    run(cache.store_identity(addr("a@s"), key_bytes(2)));
    EXPECT_EQ(records(), 2u);
    ASSERT_TRUE(run(cache.get_identity(addr("b@s"), store)).has_value());  // cached as none
    run(cache.store_identity(addr("b@s"), key_bytes(3)));
    EXPECT_EQ(records(), 2u);
    run(cache.delete_identity(addr("c@s")));  // always journaled
    EXPECT_EQ(records(), 3u);
    EXPECT_EQ(cache.write_tracker().state().records.back().second, device_topology::key_hash("c"));
    EXPECT_EQ(cache.write_tracker().state().writes_in_progress, 0u);
    // A deleted identity reads as none without the store.
    EXPECT_FALSE(*run(cache.get_identity(addr("c@s"), store)));
    EXPECT_EQ(store.calls("load_identity"), 1u);
}

TEST_F(CacheTest, TryIdentityOperationsNeverWait) {
    EXPECT_FALSE(cache.try_get_identity(addr("a@s")).has_value());  // not cached
    EXPECT_TRUE(cache.try_store_identity(addr("a@s"), key_bytes(4)));
    auto cached = cache.try_get_identity(addr("a@s"));
    ASSERT_TRUE(cached && *cached);
    EXPECT_EQ(**cached, key_bytes(4));
}

TEST_F(CacheTest, SenderKeyLocksArePrunedWhenTheRegistryIsFull) {
    SignalCache small(3);
    auto held = small.sender_key_lock("held");
    std::weak_ptr<corvana_runtime::Mutex> unheld = small.sender_key_lock("a");
    small.sender_key_lock("b");
    EXPECT_FALSE(unheld.expired());  // the registry keeps it
    EXPECT_EQ(small.sender_key_lock("held"), held);
    small.sender_key_lock("new");
    EXPECT_TRUE(unheld.expired());  // pruned: only the registry held it
    EXPECT_EQ(small.sender_key_lock("held"), held);  // a lock a caller holds survives
}

TEST_F(CacheTest, SenderKeysLoadThroughAndDeleteForTheFlush) {
    const auto sender_key = sender_record(3);
    store.sender_keys["g:a@s.0"] = sender_key.serialize();
    auto loaded = run(cache.load_sender_key("g:a@s.0", store));
    ASSERT_TRUE(loaded.has_value() && *loaded);
    EXPECT_EQ((*loaded)->states(), sender_key.states());
    run(cache.remove_sender_key("g:a@s.0"));
    EXPECT_FALSE(*run(cache.load_sender_key("g:a@s.0", store)));
    EXPECT_EQ(store.calls("get_sender_key"), 1u);
    ASSERT_TRUE(run(cache.flush(store)).has_value());
    EXPECT_TRUE(store.sender_keys.empty());
}

TEST_F(CacheTest, ACorruptStoredSenderKeyFailsAndIsReadAgain) {
    store.sender_keys["g:a@s.0"] = {0x0A, 0x05, 0x01};  // a state cut short
    for (std::size_t call = 1; call <= 2; ++call) {
        auto loaded = run(cache.load_sender_key("g:a@s.0", store));
        ASSERT_FALSE(loaded.has_value());
        const auto* decode = std::get_if<SignalCacheError::SenderKeyDecode>(&loaded.error().kind);
        ASSERT_NE(decode, nullptr);
        EXPECT_TRUE(std::holds_alternative<corvana_signal::SignalProtocolError::InvalidProtobufEncoding>(
            decode->error.kind));
        EXPECT_EQ(store.calls("get_sender_key"), call);  // nothing was cached
    }
    const auto sender_key = sender_record(2);
    store.sender_keys["g:a@s.0"] = sender_key.serialize();
    auto loaded = run(cache.load_sender_key("g:a@s.0", store));
    ASSERT_TRUE(loaded.has_value() && *loaded);
    EXPECT_EQ((*loaded)->states(), sender_key.states());
}

TEST_F(CacheTest, AMovedReservationIsTakenInClearedAndCheckpointedUntilWritten) {
    run(cache.store_sender_key("g:a@s.0", sender_record(1, false)));
    EXPECT_FALSE(cache.sender_keys_checkpointed());
    run(cache.store_sender_key("g:b@s.0", sender_record(2, true)));
    EXPECT_TRUE(cache.sender_keys_checkpointed());
    auto cached = run(cache.load_sender_key("g:b@s.0", store));
    ASSERT_TRUE(cached.has_value() && *cached);
    EXPECT_FALSE((*cached)->reservation_advanced());
    store.fail_nth("put_sender_keys_batch", 1, failure("busy"));
    ASSERT_FALSE(run(cache.flush(store)).has_value());
    EXPECT_TRUE(cache.sender_keys_checkpointed());  // still owed to the store
    ASSERT_TRUE(run(cache.flush(store)).has_value());
    EXPECT_FALSE(cache.sender_keys_checkpointed());
    EXPECT_EQ(store.sender_keys.size(), 2u);
}

TEST_F(CacheTest, AStoredSenderKeyReadUnderAnotherSeedSkipsToItsReservation) {
    auto sender_key = sender_record(4);
    sender_key.states().front().set_chain_key({5, sender_key.states().front().chain_key()->seed});
    sender_key.set_reserved_iteration(64);
    run(cache.store_sender_key("g:a@s.0", sender_key));
    ASSERT_TRUE(run(cache.flush(store)).has_value());

    // Another writer cannot know which iterations up to the reservation were used.
    SignalCache reader{100};
    auto other = run(reader.load_sender_key("g:a@s.0", store));
    ASSERT_TRUE(other.has_value() && *other);
    EXPECT_EQ((*other)->states().front().chain_key()->iteration, 64u);

    // Neither can this cache after a discard, which dropped whatever moved the chain meanwhile.

    run(cache.discard_uncommitted());
    auto again = run(cache.load_sender_key("g:a@s.0", store));
    ASSERT_TRUE(again.has_value() && *again);
    EXPECT_EQ((*again)->states().front().chain_key()->iteration, 64u);
    EXPECT_EQ((*again)->reserved_iteration(), 64u);
}

}  // namespace
}  // namespace corvana_core
